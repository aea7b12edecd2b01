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

// Fixed-code length or distance: the code whose base is the largest not above
// the value, then the rest as extra bits.
void FixedMatch(BitWriter& w, int length, int distance)
{
    int l = 28;
    while (unzip::LengthBase[l] > length) --l;
    w.FixedLiteral(257 + l);
    w.Bits(static_cast<uint32_t>(length - unzip::LengthBase[l]), unzip::LengthExtra[l]);
    int d = 29;
    while (unzip::DistanceBase[d] > distance) --d;
    w.FixedDistance(d);
    w.Bits(static_cast<uint32_t>(distance - unzip::DistanceBase[d]), unzip::DistanceExtra[d]);
}

// Whole-word match copies may write past a match's end; the bytes there are
// still history that a following match with a distance near 32768 reads (and
// before the window is full, the zeros that distances before the start give).
TEST(InflateFastPath, BytesPastAMatchStayHistory)
{
    ScratchDir dir;
    std::mt19937 rng(7);
    for (int before : {1000, 32768 + 1000}) {
        SCOPED_TRACE(before);
        BitWriter w;
        w.Bits(1, 1);
        w.Bits(1, 2);
        std::string expect;
        for (int i = 0; i < before; ++i) {
            int v = static_cast<int>(rng() % 256);
            w.FixedLiteral(v);
            expect += static_cast<char>(v);
        }
        auto match = [&](int length, int distance) {
            FixedMatch(w, length, distance);
            for (int i = 0; i < length; ++i) {
                ptrdiff_t from = static_cast<ptrdiff_t>(expect.size()) - distance;
                expect += from < 0 ? '\0' : expect[static_cast<size_t>(from)];
            }
        };
        // Repeated so that some of them fall where the fast loop runs.
        for (int round = 0; round < 60; ++round) {
            match(20 + round % 7, 1 + round % 19);
            match(10, 32766 - round % 3);
            w.FixedLiteral('a' + round % 26);
            expect += static_cast<char>('a' + round % 26);
        }
        w.FixedLiteral(256);
        std::string raw = w.Finish();
        ExpectSame(raw, dir, "stream");
        InflateRun run = RunInflate(raw, dir);
        ASSERT_EQ(ExtractOk, run.Result);
        EXPECT_TRUE(run.Output == expect);
    }
}
