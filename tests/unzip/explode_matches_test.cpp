// Hand-made imploded streams: literals, match lengths and distances, the
// window's first pass and its wrap, sizes, and how an entry ends.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/unzip/explode_writer.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;
using namespace explode_test;

namespace {

struct Variant {
    bool LiteralTree;
    bool Big;
};
const Variant kVariants[] = {{true, true}, {true, false}, {false, true}, {false, false}};

std::string Describe(const ImplodeWriter& w) { return "flags " + std::to_string(w.Flags()); }

void ExpectExtracts(const ImplodeWriter& w)
{
    Extraction x = ExtractSingle(w.Entry());
    EXPECT_EQ(ExtractOk, x.Result) << Describe(w);
    EXPECT_EQ(w.Expected().size(), x.Output.size()) << Describe(w);
    EXPECT_TRUE(w.Expected() == x.Output) << Describe(w);
}

TEST(ExplodeMatches, LongestLengthSymbolTakesAByteMore)
{
    for (const Variant& v : kVariants) {
        // Length symbol 63 with the byte 255: 320 without a literal tree, 321 with one;
        // with the byte 0: 65 or 66.
        for (int extra : {255, 0}) {
            ImplodeWriter w(v.LiteralTree, v.Big);
            w.Literal('q');
            int length = w.MinMatch() + 63 + extra;
            w.Match(1, length);
            if (extra == 255) {
                ASSERT_EQ(v.LiteralTree ? 321 : 320, length);
            }
            ASSERT_EQ(std::string(length + 1, 'q'), w.Expected());
            ExpectExtracts(w);
        }
    }
}

TEST(ExplodeMatches, ShortDistancesRepeatAndEarlyDistancesGiveZeros)
{
    for (const Variant& v : kVariants) {
        ImplodeWriter w(v.LiteralTree, v.Big);
        w.Literal('x');
        w.Match(1, 10);  // distance 1 repeats the previous byte
        ASSERT_EQ(std::string(11, 'x'), w.Expected());
        ExpectExtracts(w);

        // Reaching two bytes before the entry's start: two zeros, then the real bytes.
        ImplodeWriter early(v.LiteralTree, v.Big);
        for (char c : std::string("abc")) early.Literal(static_cast<uint8_t>(c));
        early.Match(5, 6);
        ASSERT_EQ(std::string("abc\0\0abc\0", 9), early.Expected());
        ExpectExtracts(early);

        // A match as the very first symbol, at the largest distance.
        ImplodeWriter first(v.LiteralTree, v.Big);
        first.Match(v.Big ? 8192 : 4096, 40);
        first.Literal('!');
        first.Match(1, 5);
        ASSERT_EQ(std::string(40, '\0') + "!!!!!!", first.Expected());
        ExpectExtracts(first);
    }
}

TEST(ExplodeMatches, MatchesAcrossTheWindowEnd)
{
    for (const Variant& v : kVariants) {
        ImplodeWriter w(v.LiteralTree, v.Big);
        for (char c : RandomBytes(32760, 1)) w.Literal(static_cast<uint8_t>(c));
        w.Match(1000, 300);  // flushed at 32768 in the middle, goes on at 0
        for (char c : TextBytes(10, 2)) w.Literal(static_cast<uint8_t>(c));
        w.Match(v.Big ? 8000 : 4000, 200);  // source behind the wrap, ahead of the write position
        w.Match(3, 100);                      // overlapping copy in the second pass
        w.Match(40, 3);
        for (char c : TextBytes(32768 * 2, 3)) w.Literal(static_cast<uint8_t>(c));
        w.Match(7, 310);  // third window
        ExpectExtracts(w);
    }
}

// Random literals and matches of every distance and length, over several windows.
TEST(ExplodeMatches, RandomStreamsInAllVariants)
{
    for (const Variant& v : kVariants) {
        ImplodeWriter w(v.LiteralTree, v.Big);
        uint32_t state = 12345u + w.Flags();
        auto next = [&state](uint32_t n) {
            state = state * 1103515245u + 12345u;
            return (state >> 8) % n;
        };
        const int maxDistance = v.Big ? 8192 : 4096;
        while (w.Expected().size() < 150000) {
            uint32_t pick = next(100);
            if (pick < 45) {
                w.Literal(static_cast<uint8_t>('a' + next(20)));
            } else {
                int distance = pick < 60 ? 1 + static_cast<int>(next(8)) : 1 + static_cast<int>(next(maxDistance));
                int length = pick < 90 ? w.MinMatch() + static_cast<int>(next(20))
                                       : w.MinMatch() + static_cast<int>(next(319));
                w.Match(distance, length);
            }
        }
        ExpectExtracts(w);
    }
}

TEST(ExplodeMatches, SizesDecideWhenDecodingStops)
{
    for (const Variant& v : kVariants) {
        // The last match is longer than the bytes still expected: more than
        // the entry declares, whatever its CRC says.
        ImplodeWriter w(v.LiteralTree, v.Big);
        w.Literal('a');
        w.Match(1, 20);
        ZipEntry whole = w.Entry();
        whole.UncompressedSize = 10;
        Extraction x = ExtractSingle(whole);
        EXPECT_EQ(ExtractSizeMismatch, x.Result);
        EXPECT_EQ("", x.Output);

        ZipEntry crcOfTen = whole;
        crcOfTen.Crc = Crc32(std::string(10, 'a'));
        EXPECT_EQ(ExtractSizeMismatch, ExtractSingle(crcOfTen).Result);

        // Size 0: the trees are read, nothing is decoded, the file is empty.
        ZipEntry none = w.Entry();
        none.UncompressedSize = 0;
        none.Crc = 0;
        x = ExtractSingle(none);
        EXPECT_EQ(ExtractOk, x.Result);
        EXPECT_TRUE(x.OutputKept);
        EXPECT_EQ("", x.Output);

        // Decoding stops at the size even though more symbols follow.
        ImplodeWriter more(v.LiteralTree, v.Big);
        for (char c : std::string("hello world")) more.Literal(static_cast<uint8_t>(c));
        ZipEntry five = more.Entry();
        five.UncompressedSize = 5;
        five.Crc = Crc32("hello");
        x = ExtractSingle(five);
        EXPECT_EQ(ExtractOk, x.Result);
        EXPECT_EQ("hello", x.Output);
    }
}

TEST(ExplodeMatches, StreamedEntryWithoutSizesRunsOutOfInput)
{
    // No sizes in the local header: the decoder counts down a marker size and
    // meets the end of the archive first.
    for (const Variant& v : kVariants) {
        ImplodeWriter w(v.LiteralTree, v.Big);
        for (char c : TextBytes(5000, 4)) w.Literal(static_cast<uint8_t>(c));
        ZipEntry e = w.Entry();
        e.Flags |= 8;
        e.LocalSizesZero = true;
        e.Descriptor = true;
        Extraction x = ExtractSingle(e);
        EXPECT_EQ(ExtractReadFailed, x.Result);
        EXPECT_FALSE(x.OutputKept);
    }
}

TEST(ExplodeMatches, DescriptorIsReadRightAfterTheData)
{
    // The local header's CRC is wrong; the right one is in the data descriptor,
    // which is only found if decoding left the reader just after the last code
    // (lookahead bits kept, not consumed), whatever bit that code ended on.
    for (const Variant& v : kVariants) {
        for (int symbols = 1; symbols <= 24; ++symbols) {
            // Deep trees: the 1-bit codes of literal 0 and of the shortest match
            // leave up to two whole bytes of lookahead behind them.
            ImplodeWriter w(v.LiteralTree, v.Big);
            w.LiteralLengths = DeepLengths256();
            w.LengthLengths = DeepLengths64();
            w.DistanceLengths = DeepLengths64();
            for (int i = 0; i < symbols; ++i) {
                if (i % 4 == 3)
                    w.Match(1 + i % 5, w.MinMatch());
                else
                    w.Literal(static_cast<uint8_t>(i % 3 == 0 ? 0 : 'a' + i));
            }
            ZipEntry e = w.Entry();
            e.Descriptor = true;
            std::string archive = BuildZip({e});
            archive[14] = static_cast<char>(archive[14] ^ 0x5A);  // CRC field of the local header
            ScratchDir dir;
            WriteFile(dir / "a.zip", archive);
            int result = unzip::ExtractEntry((dir / "a.zip").c_str(), (dir / "out").c_str(), 0, 0, 0, 0);
            EXPECT_EQ(ExtractOk, result) << Describe(w) << ", " << symbols << " symbols";
            EXPECT_TRUE(ReadFile(dir / "out") == w.Expected());
        }
    }
}

TEST(ExplodeMatches, DistanceLookupWidensAbove200000CompressedBytes)
{
    // The data fills exactly 98 input blocks and ends with a match whose
    // distance code is 1 bit and length code 6 bits long. A 7-bit distance
    // lookup there needs nothing beyond the data; an 8-bit one needs one byte
    // more, which the reader refuses to fetch for a compressed size of 200000
    // or 200001 (the data is longer than that), so the entry ends short of input.
    ImplodeWriter w(false, false);
    w.DistanceLengths = DeepLengths64();  // distance symbol 0 has the 1-bit code
    const size_t totalBytes = 98 * 2048;
    const size_t treeBytes = TreeDescription(w.LengthLengths).size() + TreeDescription(w.DistanceLengths).size();
    const size_t bits = (totalBytes - treeBytes) * 8;
    size_t matches = 1;  // 14 bits each: flag, 6 low distance bits, 1-bit distance code, 6-bit length code
    while ((bits - 14 * matches) % 9 != 0) ++matches;
    const size_t literals = (bits - 14 * matches) / 9;  // 9 bits each: flag and 8 bits
    std::string text = TextBytes(literals, 6);
    for (size_t i = 0; i < literals; ++i) {
        w.Literal(static_cast<uint8_t>(text[i]));
        if (i == 1000 && matches > 1) {
            for (size_t m = 1; m < matches; ++m) w.Match(static_cast<int>(m * 7), 30);
        }
    }
    w.Match(17, 10);
    ASSERT_EQ(totalBytes, w.Data().size());
    ASSERT_EQ(0u, w.BitsWritten() % 8);

    ZipEntry e = w.Entry();
    e.CompressedSize = 200000;
    Extraction x = ExtractSingle(e);
    EXPECT_EQ(ExtractOk, x.Result);
    EXPECT_TRUE(w.Expected() == x.Output);

    e.CompressedSize = 200001;
    EXPECT_EQ(ExtractReadFailed, ExtractSingle(e).Result);
}

TEST(ExplodeMatches, AbortFromTheProgressWindow)
{
    ImplodeWriter w(false, true);
    for (char c : RandomBytes(40000, 8)) w.Literal(static_cast<uint8_t>(c));
    ProgressRecorder window;
    window.Answer = [](uint16_t percent, size_t) -> uint16_t { return percent >= 20 && percent < 100 ? 0xFFFF : percent; };
    Extraction x = ExtractSingle(w.Entry(), window.Handle(), window.Command);
    EXPECT_EQ(ExtractAborted, x.Result);
    EXPECT_FALSE(x.OutputKept);
}

}  // namespace
