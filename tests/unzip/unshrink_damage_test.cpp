// Damaged shrunk data ends with a result code, never with a fault; an abort
// request stops the decoder.
#include <gtest/gtest.h>

#include "tests/unzip/legacy_support.h"

using namespace packdefs;
using namespace testing_support;

namespace {

TEST(UnshrinkDamage, CutAndFlippedFixtures)
{
    DamageSweep(RawEntry("legacy/single_shrink_short.zip", "short.txt"), 40, 85);
    // A partial clearing and 13-bit codes.
    DamageSweep(RawEntry("legacy/shrink_all.zip", "over_32k_32769.txt"), 40, 200);
}

TEST(UnshrinkDamage, RandomStreams)
{
    // Garbage makes control sequences, clearings and chains through freed
    // codes of every kind.
    int refused = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        ZipEntry e;
        e.Name = "random.bin";
        e.Method = 1;
        e.Data = RandomBytes(1500 + seed * 37, seed);
        e.UncompressedSize = 1;
        e.Crc = 1;
        Extraction x = ExtractBuilt(e);
        EXPECT_TRUE(x.Result == ExtractCrcMismatch || x.Result == ExtractBadArchive) << seed << ": " << x.Result;
        refused += x.Result == ExtractBadArchive;
    }
    EXPECT_GT(refused, 0);
}

TEST(UnshrinkDamage, AbortStopsAtTheNextCode)
{
    AbortOutcome a = ExtractAbortingAtFirstReport(RawEntry("legacy/single_shrink_licenses.zip", "licenses_200k.txt"));
    EXPECT_EQ(ExtractAborted, a.Result);
    EXPECT_EQ(2u, a.Reports);  // the start and the one that asked to stop
    EXPECT_EQ("", a.Content);
}

}  // namespace
