// Hand-made code streams for the shrink decoder: what each code does to the
// output and to the dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "tests/unzip/file_rec_sink.h"
#include "tests/unzip/legacy_support.h"
#include "unzip/engine_state.h"
#include "unzip/unshrink.h"

using namespace packdefs;
using namespace testing_support;

namespace {

struct Code {
    uint32_t Value;
    int Width;
};

// Nine-bit codes, then the sequences that widen the code size step by step.
std::vector<Code> Codes9(std::initializer_list<uint32_t> values)
{
    std::vector<Code> codes;
    for (uint32_t v : values) codes.push_back({v, 9});
    return codes;
}

std::vector<Code> operator+(std::vector<Code> a, const std::vector<Code>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

ZipEntry ShrunkEntry(const std::vector<Code>& codes, const std::string& expected, int compressedSize = -1)
{
    BitWriter bits;
    for (const Code& c : codes) bits.Put(c.Value, c.Width);
    ZipEntry e;
    e.Name = "shrunk.bin";
    e.Method = 1;
    e.Data = bits.Bytes();
    e.Crc = Crc32(expected);
    e.UncompressedSize = static_cast<uint32_t>(expected.size());
    if (compressedSize >= 0) e.CompressedSize = static_cast<uint32_t>(compressedSize);
    return e;
}

struct StreamCase {
    const char* What;
    std::vector<Code> Codes;
    int CompressedSize;  // -1: all bytes of the stream
    int Result;
    std::string Output;
};

TEST(UnshrinkCodes, TableOfStreams)
{
    const std::vector<Code> widenTo13 = {{256, 9}, {1, 9}, {256, 10}, {1, 10}, {256, 11}, {1, 11}, {256, 12}, {1, 12}};
    const StreamCase cases[] = {
        {"one code; 16 bits leave a budget of 7, so no second code is read", Codes9({65}), -1, ExtractOk, "A"},
        {"first code above 255 is a literal of its low 8 bits", Codes9({0x141}), -1, ExtractOk, "A"},
        {"first code 256 is a literal too", Codes9({256}), -1, ExtractOk, std::string(1, '\0')},
        {"a code being defined: previous string plus its first byte", Codes9({65, 66, 258}), -1, ExtractOk, "ABBB"},
        {"codes made of codes, each new one defined by its own use", Codes9({65, 66, 257, 259, 260}), -1, ExtractOk, "ABABABAABAA"},
        {"eight codes fill a budget of 72 bits exactly", Codes9({65, 66, 67, 68, 69, 70, 71, 72}), 9, ExtractOk,
         "ABCDEFGH"},
        {"clearing with no code added changes nothing", Codes9({65, 256, 2, 66, 257}), -1, ExtractOk, "ABAB"},
        {"the second code of a control sequence is read past the budget", Codes9({65, 256, 3}), 3, ExtractBadArchive,
         ""},
        {"... and a clearing there ends the stream cleanly", Codes9({65, 256, 2}), 3, ExtractOk, "A"},
        {"256, 1 at size 12 makes the next code 13 bits wide", Codes9({65}) + widenTo13 + std::vector<Code>{{66, 13}},
         -1, ExtractOk, "AB"},
        {"256, 1 at size 13 is refused", Codes9({65}) + widenTo13 + std::vector<Code>{{256, 13}, {1, 13}, {66, 14}},
         -1, ExtractBadArchive, ""},
        // 257 gets the undefined first code 300 as its prefix; the clearing
        // must leave 300's free-list link alone, so 300 stays undefined.
        {"a clearing ignores a prefix that names a free code", Codes9({300, 66, 256, 2, 300}), -1, ExtractOk,
         ",BBB"},
        {"256 followed by 0 is refused", Codes9({65, 256, 0, 66}), -1, ExtractBadArchive, ""},
        // 257 = AB, 258 = BA, 259 = AB+C; clearing frees the leaves 258 and
        // 259 but keeps 257, the prefix of 259. New codes then take 258 and
        // 259 before 260.
        {"freed codes are reused lowest first", Codes9({65, 66, 257, 67, 256, 2, 68, 69, 70, 258, 259, 260, 257}), -1,
         ExtractOk, "ABABC" "DEF" "CDDEEFAB"},
    };
    for (const StreamCase& c : cases) {
        Extraction x = ExtractBuilt(ShrunkEntry(c.Codes, c.Output, c.CompressedSize));
        EXPECT_EQ(c.Result, x.Result) << c.What;
        EXPECT_EQ(c.Output, x.Content) << c.What;
    }
}

TEST(UnshrinkCodes, EntriesTooShortForOneCodeAreEmpty)
{
    for (int size : {0, 1}) {
        Extraction x = ExtractBuilt(ShrunkEntry(Codes9({65}), "", size));
        EXPECT_EQ(ExtractOk, x.Result) << size;
        EXPECT_EQ("", x.Content) << size;
    }
}

TEST(UnshrinkCodes, StreamedEntryWithoutSizesIsRefused)
{
    ZipEntry e = ShrunkEntry(Codes9({65, 66}), "AB");
    e.Flags = 0x0008;
    e.LocalSizesZero = true;
    e.Descriptor = true;
    EXPECT_EQ(ExtractUnsupported, ExtractBuilt(e).Result);
}

// Damaged dictionaries: the decoder must neither run its stack below the
// start nor follow a free-list link.
TEST(UnshrinkCodes, BrokenPrefixChainsAreRefused)
{
    const StreamCase cases[] = {
        // 257 = AB, 258 = BA; the clearing frees both, so 257, still the
        // previous code, is the first to be taken again, as its own prefix.
        {"a code that is its own prefix", Codes9({65, 66, 257, 256, 2, 67, 257}), -1, ExtractBadArchive, ""},
        // The first code 300 is undefined; 257 gets it as its prefix.
        {"a chain that leads to a free code", Codes9({300, 66, 257}), -1, ExtractBadArchive, ""},
    };
    for (const StreamCase& c : cases) {
        Extraction x = ExtractBuilt(ShrunkEntry(c.Codes, "", c.CompressedSize));
        EXPECT_EQ(c.Result, x.Result) << c.What;
        EXPECT_EQ("", x.Content) << c.What;
    }
}

TEST(UnshrinkCodes, ClearingKeepsPrefixesAndChainsTheFreedCodes)
{
    unzip::EngineStateRec& s = unzip::EngineState;
    std::vector<uint8_t> window(unzip::OutWindowSize);
    uint8_t* prefixes = window.data() + 767;
    auto prefix = [&](int code) {
        int16_t v;
        std::memcpy(&v, prefixes + 2 * (code - 257), 2);
        return v;
    };
    auto setPrefix = [&](int code, int16_t v) { std::memcpy(prefixes + 2 * (code - 257), &v, 2); };
    for (int c = 257; c <= 8192; ++c) setPrefix(c, static_cast<int16_t>(-(c + 1)));
    // 257..262 in use: 258 and 260 are prefixes of others.
    const int16_t used[] = {65, 66, 258, 258, 260, 260};
    for (int i = 0; i < 6; ++i) setPrefix(257 + i, used[i]);
    s.PrefixTable = reinterpret_cast<int16_t*>(prefixes);
    s.FreeCodeHead = 263;

    unzip::ClearLeafCodes();

    EXPECT_EQ(257, s.FreeCodeHead);
    EXPECT_EQ(-259, prefix(257));
    EXPECT_EQ(66, prefix(258));
    EXPECT_EQ(-261, prefix(259));
    EXPECT_EQ(258, prefix(260));
    EXPECT_EQ(-262, prefix(261));
    EXPECT_EQ(-263, prefix(262));
    EXPECT_EQ(-264, prefix(263));
    s.PrefixTable = nullptr;
}

// Output leaves in 767-byte writes; the final flush writes the rest, which may be nothing.
TEST(UnshrinkCodes, StagingWritesEvery767Bytes)
{
    unzip::EngineStateRec& s = unzip::EngineState;
    ScratchDir dir;
    std::string path = dir / "staged.bin";
    std::vector<uint8_t> window(unzip::OutWindowSize);
    s.OutWindow = window.data();
    s.StagingArea = window.data();
    s.StagedCount = 0;
    s.CrcValue = 0xFFFFFFFF;
    FileRecSink sink;
    s.Output = &sink;
    platform::AssignFile(sink.File, path.c_str());
    platform::CreateForWriting(sink.File);
    ASSERT_EQ(0, platform::IoResult());

    std::string sent = TextBytes(1534, 3);
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_TRUE(unzip::PutStagedByte(static_cast<uint8_t>(sent[i])));
        size_t expectedOnDisk = (i + 1) / 767 * 767;
        if (i + 1 == 766 || i + 1 == 767 || i + 1 == 1534) {
            EXPECT_EQ(expectedOnDisk, ReadFile(path).size()) << i + 1;
        }
    }
    EXPECT_EQ(0, s.StagedCount);
    EXPECT_TRUE(unzip::FlushStaged());
    platform::CloseFile(sink.File);
    platform::IoResult();
    EXPECT_EQ(sent, ReadFile(path));
    EXPECT_EQ(Crc32(sent), ~s.CrcValue);

    // A failed write is reported by the byte that filled the area, which is emptied anyway.
    platform::OpenForReading(sink.File);
    ASSERT_EQ(0, platform::IoResult());
    for (int i = 0; i < 766; ++i) ASSERT_TRUE(unzip::PutStagedByte('x'));
    EXPECT_FALSE(unzip::PutStagedByte('x'));
    EXPECT_EQ(0, s.StagedCount);
    platform::CloseFile(sink.File);
    platform::IoResult();
    s.Output = nullptr;
    s.OutWindow = nullptr;
    s.StagingArea = nullptr;
}

}  // namespace

// Clearing as three plain passes over the table (mark every code in use,
// unmark every prefix, free what stays marked), against the decoder's own
// clearing, on tables with free codes, damaged prefixes and marks mixed in.
TEST(UnshrinkCodes, ClearingMatchesThreePassClearingOnRandomTables)
{
    unzip::EngineStateRec& s = unzip::EngineState;
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> window(unzip::OutWindowSize);
        uint8_t* prefixes = window.data() + 767;
        auto get = [&](const std::vector<uint8_t>& w, int code) {
            int16_t v;
            std::memcpy(&v, w.data() + 767 + 2 * (code - 257), 2);
            return v;
        };
        auto set = [&](std::vector<uint8_t>& w, int code, int v) {
            int16_t x = static_cast<int16_t>(v);
            std::memcpy(w.data() + 767 + 2 * (code - 257), &x, 2);
        };
        int top = 256 + static_cast<int>(rng() % 7937);  // FreeCodeHead - 1, from 256 to 8192
        for (int c = 257; c <= 8192; ++c) {
            uint32_t kind = rng() % 16;
            int v = kind < 10 ? static_cast<int>(rng() % (c > 257 ? c : 258))   // an earlier code or a byte
                    : kind < 12 ? -(c + 1)                                      // a free-list link
                    : kind < 14 ? static_cast<int>(rng() % 65536) - 32768       // damage
                                : static_cast<int>(rng() % 8193) | 0x8000;      // a code with its mark set
            set(window, c, v);
        }
        std::vector<uint8_t> reference = window;

        // The reference: three passes.
        for (int c = 257; c <= top; ++c) set(reference, c, static_cast<uint16_t>(get(reference, c)) | 0x8000);
        for (int c = 257; c <= top; ++c) {
            int p = static_cast<uint16_t>(get(reference, c)) & 0x7FFF;
            if (p >= 257 && p <= top) set(reference, p, static_cast<uint16_t>(get(reference, p)) & 0x7FFF);
        }
        int head = top + 1, lastFreed = 0;
        for (int c = 257; c <= top; ++c) {
            if (static_cast<uint16_t>(get(reference, c)) <= 16383) continue;
            if (lastFreed == 0)
                head = c;
            else
                set(reference, lastFreed, -c);
            lastFreed = c;
        }
        if (lastFreed != 0) set(reference, lastFreed, -(top + 1));

        s.PrefixTable = reinterpret_cast<int16_t*>(prefixes);
        s.FreeCodeHead = static_cast<int16_t>(top + 1);
        unzip::ClearLeafCodes();
        ASSERT_EQ(head, s.FreeCodeHead) << "round " << round;
        ASSERT_TRUE(window == reference) << "round " << round;
    }
    s.PrefixTable = nullptr;
}
