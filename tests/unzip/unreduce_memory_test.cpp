// The follower table is the one allocation of the reduce decoder; without it
// the entry fails with a result code and the engine stays usable.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "tests/unzip/legacy_support.h"
#include "unzip/engine_state.h"

namespace {

// Which nothrow array allocation of FailSize bytes to refuse (1 = the next); 0 = none.
int FailCountdown = 0;
std::size_t FailSize = 0;

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (FailCountdown > 0 && size == FailSize && --FailCountdown == 0) return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

using namespace packdefs;
using namespace testing_support;

namespace {

TEST(UnreduceMemory, MissingFollowerTableFailsCleanly)
{
    ZipEntry entry = RawEntry("legacy/single_reduce1_dle.zip", "dle_0x90_mix.bin");
    // The output window comes first, then the 32768-byte follower table.
    FailSize = 32768;
    FailCountdown = 2;
    Extraction x = ExtractBuilt(entry);
    int left = FailCountdown;
    FailCountdown = 0;
    EXPECT_EQ(0, left) << "the follower table was not taken with new (std::nothrow)";
    EXPECT_EQ(ExtractWriteFailed, x.Result);
    EXPECT_EQ("", x.Content);
    EXPECT_FALSE(unzip::EngineState.EngineBusy);
    EXPECT_EQ(nullptr, unzip::EngineState.FollowerTable);

    EXPECT_EQ(ExtractOk, ExtractBuilt(entry).Result);
}

}  // namespace
