// The fast symbol loop against the careful one: same result, same bytes, same
// reader state at every refill and at the end, on valid and damaged streams.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/test_support.h"
#include "tests/unzip/inflate_helpers.h"
#include "unzip/inflate_internal.h"

using namespace packdefs;
using namespace testing_support;
using namespace inflate_test;

namespace {

struct Trace {
    InflateRun Run;
    std::vector<uint64_t> AtRefills;  // WinPos, BitCount and BitBuf at each progress report
};

Trace Decode(const std::string& raw, bool fast, const ScratchDir& dir)
{
    unzip::InflateFastPathEnabled = fast;
    Trace t;
    ProgressRecorder rec;
    rec.Answer = [&t](uint16_t percent, size_t) -> uint16_t {
        const unzip::EngineStateRec& s = unzip::EngineState;
        t.AtRefills.push_back((uint64_t(s.WinPos) << 48) ^ (uint64_t(s.BitCount) << 40) ^ s.BitBuf);
        return percent;
    };
    t.Run = RunInflate(raw, dir, rec.Handle(), rec.Command);
    unzip::InflateFastPathEnabled = true;
    return t;
}

void ExpectSame(const std::string& raw, const ScratchDir& dir, const std::string& what)
{
    SCOPED_TRACE(what);
    Trace a = Decode(raw, true, dir);
    Trace b = Decode(raw, false, dir);
    ASSERT_EQ(b.Run.Result, a.Run.Result);
    ASSERT_TRUE(b.Run.Output == a.Run.Output);
    EXPECT_EQ(b.Run.Crc, a.Run.Crc);
    EXPECT_EQ(b.Run.PackedRead, a.Run.PackedRead);
    EXPECT_EQ(b.Run.InputPos, a.Run.InputPos);
    EXPECT_EQ(b.Run.BitBuf, a.Run.BitBuf);
    EXPECT_EQ(b.Run.BitCount, a.Run.BitCount);
    EXPECT_EQ(b.Run.WinPos, a.Run.WinPos);
    EXPECT_EQ(b.AtRefills, a.AtRefills);
}

}  // namespace

TEST(InflateFastPath, SameAsCarefulLoopOnPeerStreams)
{
    ScratchDir dir;
    std::vector<std::string> streams = ListTree(GenPath("inflate/raw"));
    ASSERT_GE(streams.size(), 50u);
    for (const std::string& name : streams) ExpectSame(ReadFile(GenPath("inflate/raw/" + name)), dir, name);
}

TEST(InflateFastPath, SameAsCarefulLoopOnDamagedStreams)
{
    ScratchDir dir;
    std::mt19937 rng(32768);
    const char* sources[] = {"default-text.txt", "fixed-binary.bin", "huffman-repeat.txt", "rle-binary.bin",
                             "filtered-w32769.txt", "flush-text.txt"};
    for (const char* source : sources) {
        std::string raw = ReadFile(GenPath(std::string("inflate/raw/") + source + ".deflate"));
        ASSERT_FALSE(raw.empty());
        for (int round = 0; round < 25; ++round) {
            std::string damaged = raw;
            int flips = 1 + static_cast<int>(rng() % 4);
            for (int i = 0; i < flips; ++i) {
                size_t at = rng() % damaged.size();
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));
            }
            if (round % 5 == 0) damaged.resize(rng() % damaged.size());
            ExpectSame(damaged, dir, std::string(source) + " round " + std::to_string(round));
        }
    }
}
