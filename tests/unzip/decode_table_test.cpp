/*
 * Checks the tables that decode the Huffman codes of the deflate format, from their layout in
 * memory to the value each bit pattern leads to. BuildDecodeTable gets lists of code lengths, some
 * written out and some random, and hands back a root table, its sub-tables and the lookup width it
 * settled on. ChainSizes reads the slot in front of each table, and Walk decodes a bit string the
 * way a decoder would. Walk has to be given the width that came back, which may differ from the
 * one asked for.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "unzip/decode_table.h"

using namespace unzip;

namespace {

// Base values and extra bits of RFC 1951's distance codes, with 30 and 31 never valid.
const uint16_t kDistBase[32] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129, 193,
                                257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint16_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};
// Index 0 belongs to value 257, so the last two places are 286 and 287.
const uint16_t kLenBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27, 31,
                               35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0};
// The 99 is no number of bits. It ends up as the tag of the entry, which the tests expect to be
// TagInvalid for 286 and 287.
const uint16_t kLenExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};

// Covers all 288 values: 286 and 287 never occur in valid data, but the fixed code is complete
// only with them.
std::vector<uint16_t> FixedLiteralLengths()
{
    std::vector<uint16_t> l(288);
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

// Entry counts of the tables of a structure, in chain order.
std::vector<int> ChainSizes(TableSlot* table)
{
    // Each table has a slot in front of entry 0, whose Value is the number of entries and whose
    // SubTable leads to the next table. A null table gives an empty list.
    std::vector<int> sizes;
    for (TableSlot* t = table; t; t = (t - 1)->SubTable) {
        EXPECT_EQ(0, (t - 1)->Tag);
        EXPECT_EQ(0, (t - 1)->Bits);
        sizes.push_back((t - 1)->Value);
    }
    return sizes;
}

// The lookup walk over a bit string whose first bit is bit 0; returns the
// leaf (or the invalid entry met) and the bits it accounts for.
TableSlot Walk(TableSlot* root, int32_t rootBits, uint32_t bits, int* consumed)
{
    TableSlot e = root[bits & ((1u << rootBits) - 1)];
    int used = 0;
    while (e.Tag > 16 && e.Tag != TagInvalid) {
        // In a link, Bits is what the table just used has consumed. These bits have to be dropped
        // before the next index is taken.
        used += e.Bits;
        // A tag above 16 links to a sub-table indexed by Tag - 16 bits: 17 stands for one bit and
        // two entries, 20 for four bits and sixteen entries.
        int n = e.Tag - 16;
        e = e.SubTable[(bits >> used) & ((1u << n) - 1)];
    }
    *consumed = used + e.Bits;
    return e;
}

// Lengths of a random code for up to 288 values, not over-subscribed (Kraft
// sum at most 1, in units of 2^-16 in kraft) and not empty.
std::vector<uint16_t> RandomCode(std::mt19937& rng, uint64_t& kraft)
{
    for (;;) {
        // Between 2 and 288 values, with a longest length between 2 and 16. Draws that do not fit
        // are thrown away and made again.
        uint16_t count = static_cast<uint16_t>(2 + rng() % 287);
        int maxLen = 2 + static_cast<int>(rng() % 15);
        std::vector<uint16_t> l(count);
        for (auto& x : l) x = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : 1 + rng() % maxLen);
        kraft = 0;
        // A code of x bits takes up 2^(16 - x) units: 32768 for one bit, 1 for sixteen. The caller
        // compares the sum with 65536 to see whether the code is complete.
        for (auto x : l) kraft += x ? (uint64_t(1) << (16 - x)) : 0;
        if (kraft <= (uint64_t(1) << 16) && kraft != 0) return l;
    }
}

// Releases the tables at the end of the scope, also when an ASSERT leaves the test early.
struct Owned {
    TableSlot* Table = nullptr;
    ~Owned() { FreeDecodeTable(Table); }
};

struct LayoutCase {
    const char* Name;
    std::vector<uint16_t> Lengths;
    uint16_t SimpleCount;
    bool Distance;  // use the distance base/extra tables
    int32_t Asked;
    int Result;
    // The width that comes back: for usable lengths it is Asked, raised to the shortest or lowered
    // to the longest length in use. Eight codes of 3 bits give 3 whether 7 or 1 was asked for.
    int32_t LookupBits;
    std::vector<int> Sizes;  // chain of table sizes; empty: no table
};

}  // namespace

TEST(DecodeTable, ResultsAndLayouts)
{
    std::vector<uint16_t> oneDistance(30, 0);
    oneDistance[7] = 1;
    std::vector<uint16_t> clOnly3(19, 0);
    clOnly3[0] = clOnly3[1] = clOnly3[2] = 2;
    std::vector<uint16_t> with17(19, 3);
    // One more than the longest length allowed. The width comes back as 0 here, while the
    // over-subscribed case still gets 1.
    with17[11] = 17;
    std::vector<int> fixed7 = {128};
    // The root covers 7 bits. The 152 codes of 8 bits share their first seven in pairs, which
    // makes 76 sub-tables of 2; the 112 codes of 9 bits share them in fours, which makes 28 of 4.
    // With the 24 codes of 7 bits that fills 24 + 76 + 28 = 128 root entries.
    for (int i = 0; i < 76; ++i) fixed7.push_back(2);
    for (int i = 0; i < 28; ++i) fixed7.push_back(4);

    // An incomplete code can still get a table: three two-bit codes use 3 of 4 patterns, thirty
    // five-bit codes 30 of 32. A single one-bit code counts as complete although half of its
    // patterns are unused.
    const std::vector<LayoutCase> cases = {
        {"all zero", std::vector<uint16_t>(19, 0), 19, false, 7, TableComplete, 0, {}},
        {"length 17", with17, 19, false, 7, TableBadLengths, 0, {}},
        {"over-subscribed", {1, 1, 1}, 3, false, 7, TableBadLengths, 1, {}},
        {"single one-bit code", oneDistance, 0, true, 6, TableComplete, 1, {2}},
        {"incomplete code-length code", clOnly3, 19, false, 7, TableIncomplete, 2, {4}},
        {"fixed literal/length, 7 bits", FixedLiteralLengths(), 257, false, 7, TableComplete, 7, fixed7},
        {"fixed literal/length, 9 bits", FixedLiteralLengths(), 257, false, 9, TableComplete, 9, {512}},
        {"1-2-3-3", {1, 2, 3, 3}, 4, false, 1, TableComplete, 1, {2, 2, 2}},
        {"fixed distance", std::vector<uint16_t>(30, 5), 0, true, 5, TableIncomplete, 5, {32}},
        {"all sixteens", std::vector<uint16_t>(20, 16), 20, false, 9, TableIncomplete, 16, {}},
        {"asked above longest", std::vector<uint16_t>(8, 3), 8, false, 7, TableComplete, 3, {8}},
        {"asked below shortest", std::vector<uint16_t>(8, 3), 8, false, 1, TableComplete, 3, {8}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Owned o;
        // Goes in as the width asked for and comes back as the width used.
        int32_t bits = c.Asked;
        const uint16_t* base = c.Distance ? kDistBase : kLenBase;
        const uint16_t* extra = c.Distance ? kDistExtra : kLenExtra;
        int r = BuildDecodeTable(c.Lengths.data(), static_cast<uint16_t>(c.Lengths.size()), c.SimpleCount, base,
                                 extra, o.Table, bits);
        EXPECT_EQ(c.Result, r);
        EXPECT_EQ(c.LookupBits, bits);
        EXPECT_EQ(c.Sizes, ChainSizes(o.Table));
    }
}

TEST(DecodeTable, EntriesOfSmallCodes)
{
    {
        SCOPED_TRACE("single one-bit distance code");
        std::vector<uint16_t> l(30, 0);
        l[7] = 1;
        Owned o;
        int32_t bits = 6;
        ASSERT_EQ(TableComplete, BuildDecodeTable(l.data(), 30, 0, kDistBase, kDistExtra, o.Table, bits));
        EXPECT_EQ(2, o.Table[0].Tag);  // extra bits of distance code 7
        EXPECT_EQ(13, o.Table[0].Value);
        EXPECT_EQ(1, o.Table[0].Bits);
        // The pattern without a code is filled in too: it is invalid but has the bits and value of
        // its neighbour.
        EXPECT_EQ(TagInvalid, o.Table[1].Tag);
        EXPECT_EQ(1, o.Table[1].Bits);
        EXPECT_EQ(13, o.Table[1].Value);
    }
    {
        SCOPED_TRACE("three two-bit code-length codes");
        std::vector<uint16_t> l(19, 0);
        l[0] = l[1] = l[2] = 2;
        Owned o;
        int32_t bits = 7;
        ASSERT_EQ(TableIncomplete, BuildDecodeTable(l.data(), 19, 19, nullptr, nullptr, o.Table, bits));
        // The codes are 00, 01 and 10 for the values 0, 1 and 2. The first bit of a code is bit 0
        // of the index, so 01 stands at index 2 and 10 at index 1. Index 3 has no code and repeats
        // the last value.
        const int expectValue[4] = {0, 2, 1, 2};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(i == 3 ? TagInvalid : TagLiteral, o.Table[i].Tag) << i;
            EXPECT_EQ(expectValue[i], o.Table[i].Value) << i;
            EXPECT_EQ(2, o.Table[i].Bits) << i;
        }
    }
    {
        SCOPED_TRACE("1-2-3-3 in three one-bit tables");
        std::vector<uint16_t> l = {1, 2, 3, 3};
        Owned o;
        int32_t bits = 1;
        ASSERT_EQ(TableComplete, BuildDecodeTable(l.data(), 4, 4, nullptr, nullptr, o.Table, bits));
        TableSlot* root = o.Table;
        EXPECT_EQ(TagLiteral, root[0].Tag);
        EXPECT_EQ(0, root[0].Value);
        ASSERT_EQ(17, root[1].Tag);
        TableSlot* second = root[1].SubTable;
        // A sub-table is reached in two ways, by the link that decoding follows and by the chain
        // through the front slots.
        EXPECT_EQ(second, (root - 1)->SubTable);
        EXPECT_EQ(TagLiteral, second[0].Tag);
        EXPECT_EQ(1, second[0].Value);
        ASSERT_EQ(17, second[1].Tag);
        TableSlot* third = second[1].SubTable;
        EXPECT_EQ(third, (second - 1)->SubTable);
        EXPECT_EQ(nullptr, (third - 1)->SubTable);
        EXPECT_EQ(2, third[0].Value);
        EXPECT_EQ(3, third[1].Value);
        for (TableSlot* t : {root, second, third}) {
            EXPECT_EQ(1, t[0].Bits);
            EXPECT_EQ(1, t[1].Bits);
        }
    }
    {
        SCOPED_TRACE("fixed distance code");
        std::vector<uint16_t> l(30, 5);
        Owned o;
        int32_t bits = 5;
        ASSERT_EQ(TableIncomplete, BuildDecodeTable(l.data(), 30, 0, kDistBase, kDistExtra, o.Table, bits));
        // Codes 30 and 31 belong to no value. 11110 read from its first bit is index 15, and 11111
        // is 31.
        for (int i = 0; i < 32; ++i) EXPECT_EQ(i == 15 || i == 31, o.Table[i].Tag == TagInvalid) << i;
    }
    {
        SCOPED_TRACE("length codes 286 and 287 are never valid");
        std::vector<uint16_t> l = FixedLiteralLengths();
        Owned o;
        int32_t bits = 9;
        ASSERT_EQ(TableComplete, BuildDecodeTable(l.data(), 288, 257, kLenBase, kLenExtra, o.Table, bits));
        // Fixed codes 286 and 287 are 11000110 and 11000111, first bit first.
        EXPECT_EQ(TagInvalid, o.Table[0x63].Tag);
        // Read from its first bit, 11000111 becomes 11100011, which is 0xE3. The code has 8 bits
        // and the lookup 9, so the same entry also stands at 0x1E3.
        EXPECT_EQ(TagInvalid, o.Table[0xE3].Tag);
        EXPECT_EQ(TagEndOfBlock, o.Table[0].Tag);  // 256 is the seven zero bits
        EXPECT_EQ(256, o.Table[0].Value);
    }
}

TEST(DecodeTable, MissingBaseTablesReleaseWhatWasBuilt)
{
    std::vector<uint16_t> l = FixedLiteralLengths();
    TableSlot* table = reinterpret_cast<TableSlot*>(&l);  // must be overwritten
    int32_t bits = 7;
    // Values from 257 on take their entries from the base table, so a null one is refused although
    // the lengths themselves are good.
    EXPECT_EQ(TableBadLengths, BuildDecodeTable(l.data(), 288, 257, nullptr, kLenExtra, table, bits));
    EXPECT_EQ(nullptr, table);
    // Releasing nothing is allowed, and Owned depends on it where a build gives no table.
    FreeDecodeTable(nullptr);
}

// Every value decodes from its canonical code, with every continuation of the
// bits, and every pattern without a code meets an invalid entry.
TEST(DecodeTable, RandomCodesDecodeTheirCanonicalCodes)
{
    // The fixed seed draws the same codes on every run, so that a failure can be repeated.
    std::mt19937 rng(1951);
    for (int built = 0; built < 400; ++built) {
        uint64_t kraft = 0;
        std::vector<uint16_t> l = RandomCode(rng, kraft);
        uint16_t count = static_cast<uint16_t>(l.size());
        Owned o;
        int32_t bits = 5 + static_cast<int32_t>(rng() % 5);
        // Values below 257 stand for themselves; a code with fewer values than that never uses the
        // base tables.
        uint16_t simple = static_cast<uint16_t>(count > 257 ? 257 : count);
        int r = BuildDecodeTable(l.data(), count, simple, kLenBase, kLenExtra, o.Table, bits);
        int longest = 0, codes = 0;
        for (auto x : l) {
            if (x > longest) longest = x;
            codes += x != 0;
        }
        bool complete = kraft == (uint64_t(1) << 16);
        // Complete means that the units add up to 65536; the one exception is a single code of one
        // bit.
        EXPECT_EQ(complete || (codes == 1 && longest == 1) ? TableComplete : TableIncomplete, r);
        ASSERT_NE(nullptr, o.Table);

        // Canonical codes as RFC 1951 assigns them.
        int blCount[17] = {}, nextCode[17] = {};
        for (auto x : l) blCount[x]++;
        // Values without a code were counted under length 0 and must not move the first code of
        // length 1.
        blCount[0] = 0;
        for (int b = 1, c = 0; b <= 16; ++b) {
            // For the lengths 1, 2, 3, 3 this gives 0, then (0 + 1) * 2 = 2 and (2 + 1) * 2 = 6,
            // so the codes are 0, 10, 110 and 111.
            c = (c + blCount[b - 1]) << 1;
            nextCode[b] = c;
        }
        std::vector<bool> hit(size_t(1) << longest);
        for (uint16_t v = 0; v < count; ++v) {
            int len = l[v];
            if (!len) continue;
            uint32_t code = static_cast<uint32_t>(nextCode[len]++);
            uint32_t rev = 0;
            for (int i = 0; i < len; ++i) rev |= ((code >> (len - 1 - i)) & 1u) << i;
            // Marks every pattern of the longest length that begins with this code: a 3-bit code
            // in a code of up to 5 bits covers four of them.
            for (uint32_t tail = 0; tail < (1u << (longest - len)); ++tail) hit[rev | (tail << len)] = true;
            int used = 0;
            TableSlot e = Walk(o.Table, bits, rev | static_cast<uint32_t>(rng() << len), &used);
            ASSERT_EQ(len, used) << "value " << v;
            if (v < 256)
                ASSERT_TRUE(e.Tag == TagLiteral && e.Value == v) << "value " << v;
            else if (v < simple)
                ASSERT_TRUE(e.Tag == TagEndOfBlock && e.Value == v) << "value " << v;
            else
                ASSERT_TRUE(e.Tag == kLenExtra[v - simple] && e.Value == kLenBase[v - simple]) << "value " << v;
        }
        for (uint32_t p = 0; p < hit.size(); ++p) {
            if (hit[p]) continue;
            int used = 0;
            ASSERT_EQ(TagInvalid, Walk(o.Table, bits, p, &used).Tag) << p;
        }
    }
}

// Tables built partly in a caller's uncleared arena (too small for all of
// them, so the heap takes the rest) decode every pattern as tables from the
// heap alone; releasing them frees only the heap's (the sanitizer build
// checks that).
// The shape reports how far each code's walk looks and the widest sub-table.
TEST(DecodeTable, ArenaTablesAndShape)
{
    std::mt19937 rng(4096);
    for (int built = 0; built < 200; ++built) {
        uint64_t kraft = 0;
        std::vector<uint16_t> l = RandomCode(rng, kraft);
        uint16_t count = static_cast<uint16_t>(l.size());
        int longest = *std::max_element(l.begin(), l.end());
        int32_t asked = 5 + static_cast<int32_t>(rng() % 5);
        uint16_t simple = static_cast<uint16_t>(count > 257 ? 257 : count);
        // Outlives the tables; filled with nonsense, which no entry may keep.
        std::vector<TableSlot> memory((1u << asked) + 1 + rng() % 64,
                                      TableSlot{0x55, 0x55, 0x5555, reinterpret_cast<TableSlot*>(&rng)});
        Owned heap, mixed;
        int32_t heapBits = asked, mixedBits = asked;
        int r = BuildDecodeTable(l.data(), count, simple, kLenBase, kLenExtra, heap.Table, heapBits);
        TableArena arena{memory.data(), memory.data() + memory.size()};
        TableShape shape;
        ASSERT_EQ(r, BuildDecodeTable(l.data(), count, simple, kLenBase, kLenExtra, mixed.Table, mixedBits, &arena,
                                      &shape));
        ASSERT_EQ(heapBits, mixedBits);
        int widest = 0;
        // Value is a power of two, so 16 entries give a width of 4. The root is left out, as it is
        // no sub-table.
        for (TableSlot* t = mixed.Table; t; t = (t - 1)->SubTable)
            if (t != mixed.Table) widest = std::max(widest, static_cast<int>(std::log2((t - 1)->Value)));
        EXPECT_EQ(widest, shape.WidestSubTable);

        // -1 means that no pattern has led to this value yet.
        std::vector<int> reach(count, -1);
        for (uint32_t p = 0; p < (1u << longest); ++p) {
            int usedHeap = 0, usedMixed = 0;
            TableSlot a = Walk(heap.Table, heapBits, p, &usedHeap);
            TableSlot b = Walk(mixed.Table, mixedBits, p, &usedMixed);
            ASSERT_TRUE(a.Tag == b.Tag && a.Value == b.Value && usedHeap == usedMixed) << p;
            // The walk looks at the root's width, then at each sub-table's.
            int looked = mixedBits, covered = 0;
            TableSlot e = mixed.Table[p & ((1u << mixedBits) - 1)];
            while (e.Tag > TagLiteral && e.Tag != TagInvalid) {
                covered += e.Bits;
                // The index needs all bits of the sub-table's width, even if the code is shorter:
                // after 9 bits, a 3-bit sub-table looks at 12 for a code of 10.
                looked = std::max(looked, covered + e.Tag - 16);
                e = e.SubTable[(p >> covered) & ((1u << (e.Tag - 16)) - 1)];
            }
            if (e.Tag == TagInvalid) continue;
            int v = e.Tag == TagLiteral || e.Tag == TagEndOfBlock ? e.Value : -1;
            // A leaf with a base value does not say which value it came from, so that is found
            // again from the base, the extra bits and the code length.
            for (int k = 0; v < 0 && k < count - simple; ++k)
                if (kLenBase[k] == e.Value && kLenExtra[k] == e.Tag && l[simple + k] == usedMixed) v = simple + k;
            ASSERT_GE(v, 0);
            if (reach[v] < 0) reach[v] = looked;
            // Checked for every pattern, so all patterns of one value must look equally far.
            ASSERT_EQ(reach[v], shape.Reach[v]) << "value " << v;
        }
    }
}
