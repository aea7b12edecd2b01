// The fast symbol loop against the careful one: same result, same bytes, same
// reader state at every refill and at the end, on valid and damaged streams.
#include <gtest/gtest.h>

#include <random>

#include "tests/support/test_support.h"
#include "tests/unzip/inflate_helpers.h"
#include "unzip/inflate_internal.h"
#include "unzip/unzip.h"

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

// The decoder's own window stays with the thread from one entry to the next:
// after an entry long enough to have gone round its whole buffer, distances
// reaching before the next entry's start still read zeros, not its bytes.
TEST(InflateFastPath, NoHistoryFromAnEarlierEntry)
{
    ScratchDir dir;
    BitWriter first;
    first.Bits(1, 1);
    first.Bits(1, 2);
    first.FixedLiteral(0xA5);
    for (int i = 0; i < 1500; ++i) FixedMatch(first, 258, 1);
    first.FixedLiteral(256);
    InflateRun longRun = RunInflate(first.Finish(), dir);
    ASSERT_EQ(ExtractOk, longRun.Result);
    ASSERT_EQ(1 + 1500 * 258u, longRun.Output.size());

    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    std::string expect = "ab";
    w.FixedLiteral('a');
    w.FixedLiteral('b');
    for (int distance : {3, 100, 20000, 32768}) {
        FixedMatch(w, 40, distance);
        for (int i = 0; i < 40; ++i) {
            ptrdiff_t from = static_cast<ptrdiff_t>(expect.size()) - distance;
            expect += from < 0 ? '\0' : expect[static_cast<size_t>(from)];
        }
    }
    for (int i = 0; i < 200; ++i) w.FixedLiteral('c');  // the fast loop runs only with input left
    expect += std::string(200, 'c');
    w.FixedLiteral(256);
    InflateRun run = RunInflate(w.Finish(), dir);
    ASSERT_EQ(ExtractOk, run.Result);
    EXPECT_TRUE(run.Output == expect);
}

// Through ExtractEntry, on both paths: the careful loop decodes in the window
// ExtractEntry allocates, which may hold an earlier entry's bytes.
TEST(InflateFastPath, DistancesBeforeTheStartReadZerosAfterAnyEarlierEntry)
{
    ScratchDir dir;
    BitWriter first;
    first.Bits(1, 1);
    first.Bits(1, 2);
    first.FixedLiteral(0xA5);
    for (int i = 0; i < 200; ++i) FixedMatch(first, 258, 1);
    first.FixedLiteral(256);
    BitWriter second;
    second.Bits(1, 1);
    second.Bits(1, 2);
    second.FixedLiteral('a');
    FixedMatch(second, 100, 30000);
    second.FixedLiteral(256);
    std::vector<ZipEntry> entries(2);
    const std::string outputs[] = {std::string(1 + 200 * 258, '\xA5'), "a" + std::string(100, '\0')};
    const std::string raws[] = {first.Finish(), second.Finish()};
    for (int i = 0; i < 2; ++i) {
        entries[i].Name = "e" + std::to_string(i);
        entries[i].Data = raws[i];
        entries[i].Method = 8;
        entries[i].Crc = Crc32(outputs[i]);
        entries[i].UncompressedSize = static_cast<uint32_t>(outputs[i].size());
    }
    WriteFile(dir / "a.zip", BuildZip(entries));
    int32_t secondHeader = static_cast<int32_t>(30 + 2 + raws[0].size());
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "careful");
        unzip::InflateFastPathEnabled = fast;
        EXPECT_EQ(ExtractOk, unzip::ExtractEntry((dir / "a.zip").c_str(), (dir / "0").c_str(), 0, 0, 0, 0));
        EXPECT_EQ(ExtractOk, unzip::ExtractEntry((dir / "a.zip").c_str(), (dir / "1").c_str(), 0, secondHeader, 0, 0));
        EXPECT_TRUE(ReadFile(dir / "1") == outputs[1]);
        unzip::InflateFastPathEnabled = true;
    }
}

// A one-bit length code leaves most of the literal lookup's look-ahead unused,
// more than the (three-bit) distance lookup after it looks at: the careful
// reader's byte boundary then comes from the length, not from the distance.
// Many such matches among literals, over many refills.
TEST(InflateFastPath, ShortLengthCodeBeforeNarrowDistanceCode)
{
    ScratchDir dir;
    std::vector<int> lit(286, 0);
    for (int v = 0; v < 254; ++v) lit[v] = 9;
    lit[254] = lit[255] = lit[256] = lit[257] = 10;
    lit[285] = 1;
    std::vector<int> dist(17, 0);
    dist[0] = 1;   // distance 1
    dist[3] = 2;   // distance 4
    dist[10] = 3;  // distances 33-48, four extra bits
    dist[16] = 3;  // distances 257-384, seven extra bits
    std::mt19937 rng(285);
    BitWriter w;
    DynamicCodes c = DynamicHeader(w, true, lit, dist);
    std::string expect;
    auto literal = [&](int v) {
        DynamicSymbol(w, c.Literal, c.LiteralCodes, v);
        expect += static_cast<char>(v);
    };
    auto match = [&](int lengthCode, int length, int distCode, int extraBits, int distance) {
        DynamicSymbol(w, c.Literal, c.LiteralCodes, lengthCode);
        DynamicSymbol(w, c.Distance, c.DistanceCodes, distCode);
        w.Bits(static_cast<uint32_t>(distance - unzip::DistanceBase[distCode]), extraBits);
        for (int i = 0; i < length; ++i) {
            ptrdiff_t from = static_cast<ptrdiff_t>(expect.size()) - distance;
            expect += from < 0 ? '\0' : expect[static_cast<size_t>(from)];
        }
    };
    for (int i = 0; i < 400; ++i) literal(static_cast<int>(rng() % 256));
    for (int i = 0; i < 20000; ++i) {
        switch (rng() % 8) {
        case 0: match(285, 258, 0, 0, 1); break;
        case 1: match(285, 258, 3, 0, 4); break;
        case 2: match(285, 258, 10, 4, 33 + static_cast<int>(rng() % 16)); break;
        case 3: match(257, 3, 16, 7, 257 + static_cast<int>(rng() % 128)); break;
        default: literal(static_cast<int>(rng() % 256));
        }
    }
    DynamicSymbol(w, c.Literal, c.LiteralCodes, 256);
    std::string raw = w.Finish();
    ExpectSame(raw, dir, "stream");
    InflateRun run = RunInflate(raw, dir);
    ASSERT_EQ(ExtractOk, run.Result);
    EXPECT_TRUE(run.Output == expect);
    // Cut short at places all through, so that refills fall on every kind of symbol.
    for (size_t cut = raw.size() / 7; cut < raw.size(); cut += raw.size() / 7 + 13)
        ExpectSame(raw.substr(0, cut), dir, "cut at " + std::to_string(cut));
}
