// Reduced entries of all four factors made by other compressors, against
// published digests.
#include <gtest/gtest.h>

#include "tests/unzip/legacy_support.h"

using namespace testing_support;

namespace {

constexpr int Reduce1 = 2;
constexpr int Reduce4 = 5;

TEST(UnreduceFixtures, EveryReducedEntryOfTheLegacySet)
{
    // reduce1_all.zip to reduce4_all.zip (11 inputs each, up to 100 KB), the
    // two single_reduce archives, four in mixed_methods.zip and two in
    // dirs_nested.zip.
    EXPECT_EQ(4 * 11 + 2 + 4 + 2, CheckListedEntries(LegacyExpectations(), Reduce1, Reduce4));
}

TEST(UnreduceFixtures, ArchivesOfOldWriters)
{
    // Their listings were rebuilt from the original files, matched by CRC-32 and size.
    struct Case {
        const char* Archive;
        int ReducedEntries;
    };
    const Case cases[] = {
        {"sharpcompress/Zip.reduce1.zip", 2}, {"sharpcompress/Zip.reduce2.zip", 2},
        {"sharpcompress/Zip.reduce3.zip", 2}, {"sharpcompress/Zip.reduce4.zip", 2},
        {"zip2/legacy_reduce.zip", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ReducedEntries, CheckListedEntries(RealExpectations(c.Archive), Reduce1, Reduce4))
            << c.Archive;
}

}  // namespace
