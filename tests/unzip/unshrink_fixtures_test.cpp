// Shrunk entries made by other compressors, against published digests.
#include <gtest/gtest.h>

#include "tests/unzip/legacy_support.h"

using namespace testing_support;

namespace {

constexpr int Shrunk = 1;

TEST(UnshrinkFixtures, EveryShrunkEntryOfTheLegacySet)
{
    // shrink_all.zip (11 inputs, partial clears and 13-bit codes among them),
    // the three single_shrink archives (one of 200 KB), one in mixed_methods.zip
    // and one in dirs_nested.zip.
    EXPECT_EQ(16, CheckListedEntries(LegacyExpectations(), Shrunk, Shrunk));
}

TEST(UnshrinkFixtures, ArchivesOfOldWriters)
{
    struct Case {
        const char* Archive;
        int ShrunkEntries;
    };
    const Case cases[] = {
        {"commons-compress/SHRUNK.ZIP", 2},     {"commons-compress/moby-imploded.zip", 1},
        {"sharpcompress/Zip.shrink.zip", 2},    {"sharpcompress/Zip.reduce1.zip", 1},
        {"sharpcompress/Zip.reduce2.zip", 1},   {"sharpcompress/Zip.reduce3.zip", 1},
        {"sharpcompress/Zip.reduce4.zip", 1},   {"zip2/legacy_shrink.zip", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ShrunkEntries, CheckListedEntries(RealExpectations(c.Archive), Shrunk, Shrunk)) << c.Archive;
}

}  // namespace
