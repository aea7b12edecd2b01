// Hand-made streams for the reduce decoder: follower sets, the escape byte
// 144 and matches of each factor.
#include <gtest/gtest.h>

#include <map>

#include "tests/unzip/legacy_support.h"
#include "unzip/unreduce.h"

using namespace packdefs;
using namespace testing_support;

namespace {

// Codes an intermediate stream the way a reduce compressor does: the
// follower sets first, then each byte by the set of the byte before it.
class ReduceWriter {
public:
    explicit ReduceWriter(const std::map<int, std::string>& sets = {}) : sets_(sets)
    {
        for (int i = 255; i >= 0; --i) {
            const std::string& set = Set(i);
            bits_.Put(static_cast<uint32_t>(set.size()), 6);
            for (char c : set) bits_.Put(static_cast<uint8_t>(c), 8);
        }
    }
    // Codes c by its index in the current set when it is there, else as 8 bits.
    ReduceWriter& Byte(int c)
    {
        const std::string& set = Set(last_);
        size_t at = set.find(static_cast<char>(c));
        if (set.empty()) {
            bits_.Put(static_cast<uint32_t>(c), 8);
        } else if (at == std::string::npos) {
            bits_.Put(1, 1);
            bits_.Put(static_cast<uint32_t>(c), 8);
        } else {
            bits_.Put(0, 1);
            bits_.Put(static_cast<uint32_t>(at), unzip::FollowerIndexBits[set.size()]);
        }
        last_ = c;
        return *this;
    }
    ReduceWriter& Bytes(const std::string& text)
    {
        for (char c : text) Byte(static_cast<uint8_t>(c));
        return *this;
    }
    // Names index of the current set even beyond its end, where it decodes as 0.
    ReduceWriter& Index(size_t index)
    {
        const std::string& set = Set(last_);
        bits_.Put(0, 1);
        bits_.Put(static_cast<uint32_t>(index), unzip::FollowerIndexBits[set.size()]);
        last_ = index < set.size() ? static_cast<uint8_t>(set[index]) : 0;
        return *this;
    }
    std::string Stream() const { return bits_.Bytes(); }

private:
    const std::string& Set(int byte) const
    {
        static const std::string none;
        auto it = sets_.find(byte);
        return it == sets_.end() ? none : it->second;
    }
    std::map<int, std::string> sets_;
    BitWriter bits_;
    int last_ = 0;
};

ZipEntry ReducedEntry(int factor, const std::string& stream, const std::string& expected, int unpackedSize = -1)
{
    ZipEntry e;
    e.Name = "reduced.bin";
    e.Method = static_cast<uint16_t>(factor + 1);
    e.Data = stream;
    e.Crc = Crc32(expected);
    e.UncompressedSize = unpackedSize < 0 ? static_cast<uint32_t>(expected.size()) : static_cast<uint32_t>(unpackedSize);
    return e;
}

std::string Repeat(const std::string& pattern, size_t n)
{
    std::string out;
    while (out.size() < n) out += pattern[out.size() % pattern.size()];
    return out;
}

// 4096 bytes without the escape byte, none equal to the one 4096 places before.
std::string Distinct4096()
{
    std::string out;
    for (int i = 0; i < 4096; ++i) out += static_cast<char>(i % 251 == 144 ? 7 : i % 251);
    return out;
}

struct StreamCase {
    const char* What;
    int Factor;
    std::string Stream;
    std::string Output;
    int UnpackedSize;  // -1: the size of Output
};

TEST(UnreduceCodes, TableOfStreams)
{
    const std::string s4096 = Distinct4096();
    const std::string abcdef = "abcdef";
    const StreamCase cases[] = {
        {"empty follower sets: every byte as it stands", 1, ReduceWriter().Bytes("Hello").Stream(), "Hello", -1},
        {"144, 0 is the byte 144", 2, ReduceWriter().Bytes("A").Byte(144).Byte(0).Bytes("B").Stream(),
         "A\x90" "B", -1},
        {"factor 1: the longest match, 385 bytes", 1,
         ReduceWriter().Bytes(abcdef).Byte(144).Byte(127).Byte(255).Byte(5).Stream(),
         abcdef + Repeat(abcdef, 385), -1},
        {"factor 2: length 63 + byte, farthest distance 1024", 2,
         ReduceWriter().Bytes(s4096.substr(0, 1024)).Byte(144).Byte(0xFF).Byte(0).Byte(0xFF).Stream(),
         s4096.substr(0, 1024) + s4096.substr(0, 66), -1},
        {"factor 4: the farthest distance, 4096", 4, ReduceWriter().Bytes(s4096).Byte(144).Byte(0xF2).Byte(0xFF).Stream(),
         s4096 + s4096.substr(0, 5), -1},
        {"a match before the start gives zeros", 1, ReduceWriter().Bytes("AB").Byte(144).Byte(1).Byte(5).Stream(),
         std::string("AB\0\0\0\0", 6), -1},
        {"a match partly before the start", 1, ReduceWriter().Bytes("AB").Byte(144).Byte(3).Byte(3).Stream(),
         std::string("AB\0\0AB\0\0", 8), -1},
        {"an index beyond the follower set gives 0", 1, ReduceWriter({{'A', "BCD"}}).Bytes("A").Index(3).Stream(),
         std::string("A\0", 2), -1},
        // The escape, the byte after it and the distance byte each choose the
        // set of the next byte: 144 -> {0, 2}, 0 -> {Z}, 2 -> {W}, 5 -> {K}.
        {"every intermediate byte chooses the next follower set", 1,
         ReduceWriter({{'a', "\x90"}, {144, std::string("\0\2", 2)}, {0, "Z"}, {2, "W"}, {5, "K"}})
             .Bytes("a").Byte(144).Byte(0).Bytes("Za").Byte(144).Byte(2).Byte(5).Bytes("K").Stream(),
         std::string("a\x90Za\0\0a\x90ZK", 10), -1},
    };
    for (const StreamCase& c : cases) {
        Extraction x = ExtractBuilt(ReducedEntry(c.Factor, c.Stream, c.Output, c.UnpackedSize));
        EXPECT_EQ(ExtractOk, x.Result) << c.What;
        EXPECT_EQ(c.Output, x.Content) << c.What;
    }
    // A match longer than the bytes still expected: more than the entry declares.
    Extraction x =
        ExtractBuilt(ReducedEntry(3, ReduceWriter().Bytes("ab").Byte(144).Byte(2).Byte(1).Stream(), "abababa", 4));
    EXPECT_EQ(ExtractSizeMismatch, x.Result);
    EXPECT_EQ("", x.Content);
}

TEST(UnreduceCodes, NothingExpectedStillReadsTheSets)
{
    // The stream ends with the sets; the size 0 keeps the filler after it unread.
    Extraction x = ExtractBuilt(ReducedEntry(4, ReduceWriter({{0, "xyz"}}).Stream(), "", 0));
    EXPECT_EQ(ExtractOk, x.Result);
    EXPECT_EQ("", x.Content);
}

TEST(UnreduceCodes, FactorTables)
{
    // Longest match: the length mask + 255 + 3; farthest distance: the
    // distance mask's high part + 256.
    const int longest[] = {385, 321, 289, 273};
    const int farthest[] = {512, 1024, 2048, 4096};
    for (int f = 1; f <= 4; ++f) {
        EXPECT_EQ(longest[f - 1], unzip::ReduceLengthMask[f] + 255 + 3) << f;
        EXPECT_EQ(farthest[f - 1], (unzip::ReduceDistanceMask[f] + 1) * 256) << f;
        EXPECT_EQ(8, unzip::ReduceDistanceShift[f] + f) << f;
    }
}

}  // namespace
