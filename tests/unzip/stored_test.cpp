#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "unzip/engine_state.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;

TEST(Stored, ExtractsEntriesMadeByZip)
{
    ScratchDir dir;
    std::string archive = GenPath("stored/stored.zip");
    for (const char* name : {"empty.txt", "big.bin", "text.txt", "sub/nested.txt"}) {
        CentralEntry e = FindEntry(archive, name);
        std::string out = dir / std::string(name).substr(std::string(name).rfind('/') + 1);
        EXPECT_EQ(ExtractOk, unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, e.LocalOffset, 0, 0)) << name;
        EXPECT_EQ(ReadFile(GenPath(std::string("stored/src/") + name)), ReadFile(out)) << name;
    }
}
