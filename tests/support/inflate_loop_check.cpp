// In the test programs that decode deflate: when SETUP_INFLATE_LOOP asks for
// a loop this processor or build cannot run, the program says so and ends
// with 77, which CTest shows as skipped rather than as a pass of another loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unzip/inflate_internal.h"

namespace {

// Checked once main has begun: the loop is chosen as the program starts.
class CheckInflateLoop : public ::testing::Environment {
public:
    void SetUp() override
    {
        const char* asked = std::getenv("SETUP_INFLATE_LOOP");
        if (!asked || std::strcmp(asked, unzip::FastLoopName()) == 0) return;
        std::printf("skipped: the %s inflate loop is not available here (%s runs)\n", asked, unzip::FastLoopName());
        std::fflush(stdout);
        std::exit(77);
    }
};

const ::testing::Environment* const g_check = ::testing::AddGlobalTestEnvironment(new CheckInflateLoop);

}  // namespace
