// Damaged reduced data ends with a result code, never with a fault; an abort
// request stops the decoder as it stops the others.
#include <gtest/gtest.h>

#include "tests/unzip/legacy_support.h"

using namespace packdefs;
using namespace testing_support;

namespace {

TEST(UnreduceDamage, CutAndFlippedFixtures)
{
    DamageSweep(RawEntry("legacy/single_reduce1_dle.zip", "dle_0x90_mix.bin"), 40, 200);
    DamageSweep(RawEntry("legacy/single_reduce3_run.zip", "run_A_100000.txt"), 40, 120);
    // Longer than the window.
    DamageSweep(RawEntry("legacy/reduce4_all.zip", "over_16k_16385.txt"), 30, 120);
    DamageSweep(RawEntry("legacy/reduce2_all.zip", "over_16k_16385.txt"), 30, 120);
}

TEST(UnreduceDamage, RandomStreams)
{
    for (uint16_t method = 2; method <= 5; ++method) {
        for (uint32_t seed = 1; seed <= 30; ++seed) {
            ZipEntry e;
            e.Name = "random.bin";
            e.Method = method;
            // Random follower sets take about 8 KB; the rest decodes.
            e.Data = RandomBytes(12000, seed * 7 + method);
            e.UncompressedSize = 40000;
            e.Crc = 1;
            // Refused by its CRC, or by a last match that runs past the size.
            int result = ExtractBuilt(e).Result;
            EXPECT_TRUE(result == ExtractCrcMismatch || result == ExtractSizeMismatch) << method << " " << seed;
        }
    }
}

TEST(UnreduceDamage, AbortStopsTheDecoder)
{
    AbortOutcome a = ExtractAbortingAtFirstReport(RawEntry("legacy/mixed_methods.zip", "02_reduce1.txt"));
    EXPECT_EQ(ExtractAborted, a.Result);
    EXPECT_EQ(2u, a.Reports);  // the start and the one that asked to stop
    EXPECT_EQ("", a.Content);
}

}  // namespace
