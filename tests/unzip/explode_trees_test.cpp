// Tree descriptions: what ReadTreeDescription stores and refuses, and which
// trees ExplodeEntry accepts.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"
#include "tests/unzip/explode_writer.h"
#include "unzip/engine_state.h"
#include "unzip/explode.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace packdefs;
using namespace testing_support;
using namespace explode_test;

namespace {

constexpr uint16_t kUnset = 0xEEEE;

struct Reading {
    int Result;
    int BytesTaken;
    std::vector<uint16_t> Lengths;  // the whole 256-entry array, kUnset where nothing was stored
};

// Runs ReadTreeDescription over bytes placed straight into the input buffer.
// A read past them finds the reader's exhausted filler, never the archive.
Reading ReadDescription(const std::string& bytes, uint16_t count)
{
    unzip::EngineStateRec& s = unzip::EngineState;
    std::memset(s.InputBlock, 0, sizeof s.InputBlock);
    std::memcpy(s.InputBlock, bytes.data(), bytes.size());
    s.InputPos = 0;
    s.InputLast = static_cast<int32_t>(bytes.size()) - 1;
    s.PackedSize = 0;
    s.PackedRead = 3;  // beyond PackedSize + 2: a refill reads nothing
    s.InputExhausted = false;
    Reading r;
    r.Lengths.assign(256, kUnset);
    r.Result = unzip::ReadTreeDescription(r.Lengths.data(), count);
    r.BytesTaken = s.InputPos;
    return r;
}

std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v) s += static_cast<char>(b);
    return s;
}

TEST(ExplodeTreeDescription, CountByteGivesThatManyMoreBytes)
{
    // 0: exactly one further byte, here 16 lengths of 6, which is too few for 64.
    Reading r = ReadDescription(Bytes({0x00, 0xF5, 0xAA}), 64);
    EXPECT_EQ(ExtractBadArchive, r.Result);
    EXPECT_EQ(2, r.BytesTaken);
    EXPECT_EQ(std::vector<uint16_t>(16, 6), std::vector<uint16_t>(r.Lengths.begin(), r.Lengths.begin() + 16));
    EXPECT_EQ(kUnset, r.Lengths[16]);

    // 3, then four times 0xF5: 64 lengths of 6.
    r = ReadDescription(Bytes({3, 0xF5, 0xF5, 0xF5, 0xF5, 0x11}), 64);
    EXPECT_EQ(0, r.Result);
    EXPECT_EQ(5, r.BytesTaken);
    EXPECT_EQ(std::vector<uint16_t>(64, 6), std::vector<uint16_t>(r.Lengths.begin(), r.Lengths.begin() + 64));
    EXPECT_EQ(kUnset, r.Lengths[64]);

    // 15, then sixteen times 0xF7: 256 lengths of 8.
    r = ReadDescription(Bytes({15}) + std::string(16, '\xF7'), 256);
    EXPECT_EQ(0, r.Result);
    EXPECT_EQ(17, r.BytesTaken);
    EXPECT_EQ(std::vector<uint16_t>(256, 8), r.Lengths);

    // Low nibble 15 is a length of 16; runs fill symbols in order.
    r = ReadDescription(Bytes({3, 0xFF, 0xF0, 0xF5, 0xFA}), 64);
    EXPECT_EQ(0, r.Result);
    EXPECT_EQ(16, r.Lengths[0]);
    EXPECT_EQ(1, r.Lengths[16]);
    EXPECT_EQ(11, r.Lengths[63]);
}

TEST(ExplodeTreeDescription, WrongNumberOfLengthsIsRefused)
{
    // 63 lengths for a 64-symbol tree: every byte read, then refused.
    Reading r = ReadDescription(Bytes({3, 0xF5, 0xF5, 0xF5, 0xE5}), 64);
    EXPECT_EQ(ExtractBadArchive, r.Result);
    EXPECT_EQ(5, r.BytesTaken);

    // 63 stored, then a byte of two more: refused before it stores anything.
    r = ReadDescription(Bytes({4, 0xF5, 0xF5, 0xF5, 0xE5, 0x15}), 64);
    EXPECT_EQ(ExtractBadArchive, r.Result);
    EXPECT_EQ(6, r.BytesTaken);
    EXPECT_EQ(6, r.Lengths[62]);
    EXPECT_EQ(kUnset, r.Lengths[63]);

    // The same at the literal tree's end: 255 stored, a byte of two more refused, nothing past the array.
    r = ReadDescription(Bytes({16}) + std::string(15, '\xF7') + Bytes({0xE7, 0x17}), 256);
    EXPECT_EQ(ExtractBadArchive, r.Result);
    EXPECT_EQ(8, r.Lengths[254]);
    EXPECT_EQ(kUnset, r.Lengths[255]);

    // The largest description (256 bytes of 16) overflows a 64-symbol tree at its fifth byte.
    r = ReadDescription(Bytes({255}) + std::string(256, '\xF5'), 64);
    EXPECT_EQ(ExtractBadArchive, r.Result);
    EXPECT_EQ(6, r.BytesTaken);
    EXPECT_EQ(kUnset, r.Lengths[64]);
}

// Whole entries whose trees are refused: nothing is written, every table built
// before the bad one is released.
TEST(ExplodeTrees, BadTreesEndTheEntryWithNothingAllocated)
{
    const std::string literals = TreeDescription(Lengths(256, 8));
    const std::string six = TreeDescription(Lengths(64, 6));
    const std::string incomplete = TreeDescription(Lengths(64, 7));        // half the code space unused
    const std::string oversubscribed = TreeDescription(Lengths(64, 5));    // twice too many codes
    const std::string incompleteLiterals = TreeDescription(Lengths(256, 9));
    const std::string tooFew = Bytes({2, 0xF5, 0xF5, 0xF5});               // 48 lengths
    struct Case {
        const char* What;
        bool LiteralTree;
        std::string Trees;
    };
    const Case cases[] = {
        {"incomplete literal tree", true, incompleteLiterals + six + six},
        {"incomplete length tree after literals", true, literals + incomplete + six},
        {"incomplete distance tree after two good trees", true, literals + six + incomplete},
        {"incomplete length tree, two trees", false, incomplete + six},
        {"incomplete distance tree, two trees", false, six + incomplete},
        {"over-subscribed length tree", false, oversubscribed + six},
        {"over-subscribed distance tree after literals", true, literals + six + oversubscribed},
        {"every length 16", false, TreeDescription(Lengths(64, 16)) + six},
        {"too few literal lengths", true, Bytes({14}) + std::string(15, '\xF7') + six + six},
        {"too few distance lengths", true, literals + six + tooFew},
        {"too few length lengths, two trees", false, tooFew + six},
    };
    for (const Case& c : cases) {
        for (bool big : {false, true}) {
            ImplodeWriter w(c.LiteralTree, big);
            w.RawTrees = c.Trees;
            for (int i = 0; i < 50; ++i) w.Literal('a');
            Extraction x = ExtractSingle(w.Entry());
            EXPECT_EQ(ExtractBadArchive, x.Result) << c.What;
            EXPECT_FALSE(x.OutputKept) << c.What;
        }
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

TEST(ExplodeTrees, SixteenBitCodesAndDeepSubTables)
{
    // Codes of lengths 1 to 16 in every tree, so lookups pass through several
    // sub-tables; every symbol of every tree is used.
    for (bool literalTree : {false, true}) {
        for (bool big : {false, true}) {
            ImplodeWriter w(literalTree, big);
            if (literalTree) w.LiteralLengths = DeepLengths256();
            w.LengthLengths = DeepLengths64();
            w.DistanceLengths = DeepLengths64();
            for (char c : RandomBytes(8192, 5)) w.Literal(static_cast<uint8_t>(c));
            for (int sym = 0; sym < 64; ++sym) {
                w.Match((sym << w.LowBits()) + 1 + (sym * 37) % (1 << w.LowBits()), w.MinMatch() + sym);
                w.Literal(static_cast<uint8_t>(sym));
            }
            Extraction x = ExtractSingle(w.Entry());
            EXPECT_EQ(ExtractOk, x.Result) << literalTree << big;
            EXPECT_EQ(w.Expected(), x.Output) << literalTree << big;
        }
    }
}

}  // namespace
