// The table builder on any set of code lengths: the result must agree with
// the lengths (over-subscribed or not), and every code of the canonical code
// the lengths define must decode, through the root and its sub-tables, to its
// own value with its own length. Everything is released.
#include <cstring>

#include "unzip/decode_table.h"

namespace {

using unzip::TableSlot;

const uint16_t kBase[32] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                            35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0, 0};
const uint16_t kExtra[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                             3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99, 99};

// Every slot of every table reached through links is a leaf, a link or invalid.
void Walk(const TableSlot* table, int width, int depth)
{
    if (depth > 16) __builtin_trap();
    for (int i = 0; i < (1 << width); ++i) {
        const TableSlot& e = table[i];
        if (e.Tag > unzip::TagLiteral && e.Tag != unzip::TagInvalid) {
            if (!e.SubTable || e.Tag - 16 > 15 || e.Bits != width) __builtin_trap();
            Walk(e.SubTable, e.Tag - 16, depth + 1);
        }
    }
}

// Looks up the code whose bits arrive first-bit-first in stream (bit 0 first).
const TableSlot* Lookup(const TableSlot* root, int rootBits, uint32_t stream, int& used)
{
    used = 0;
    const TableSlot* e = &root[stream & ((1u << rootBits) - 1)];
    while (e->Tag > unzip::TagLiteral && e->Tag != unzip::TagInvalid) {
        used += e->Bits;
        int n = e->Tag - 16;
        e = &e->SubTable[(stream >> used) & ((1u << n) - 1)];
    }
    used += e->Bits;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    uint16_t count = static_cast<uint16_t>(1 + (data[0] | (data[1] & 1) << 8) % unzip::MaxCodes);
    static const uint16_t simple[] = {0, 19, 256, 257};
    uint16_t simpleCount = simple[(data[1] >> 1) & 3];
    if (simpleCount > count) simpleCount = count;
    int32_t lookupBits = 1 + data[2] % 12;
    uint32_t padding = data[3] * 0x01010101u;  // stream bits behind a code
    data += 4;
    size -= 4;
    uint16_t lengths[unzip::MaxCodes] = {};
    for (uint16_t i = 0; i < count && i < size; ++i) lengths[i] = data[i] % 18;  // 17: refused
    bool withTables = count - simpleCount <= 32;

    // The canonical code, as RFC 1951 section 3.2.2 builds it.
    uint32_t lengthCount[18] = {}, nextCode[18] = {};
    bool tooLong = false, nonSimpleCoded = false;
    int longest = 0;
    for (uint16_t v = 0; v < count; ++v) {
        ++lengthCount[lengths[v]];
        tooLong |= lengths[v] > 16;
        nonSimpleCoded |= v >= simpleCount && lengths[v] != 0;
        if (lengths[v] > longest) longest = lengths[v];
    }
    lengthCount[0] = 0;
    uint64_t kraft = 0;  // in units of 2^-16
    for (int l = 1; l <= 16; ++l) kraft += uint64_t(lengthCount[l]) << (16 - l);
    for (int l = 1, code = 0; l <= 16; ++l) {
        code = (code + lengthCount[l - 1]) << 1;
        nextCode[l] = code;
    }

    TableSlot* table = nullptr;
    int result = unzip::BuildDecodeTable(lengths, count, simpleCount, withTables ? kBase : nullptr,
                                         withTables ? kExtra : nullptr, table, lookupBits);
    if ((result == unzip::TableBadLengths || result == unzip::TableNoMemory) && table) __builtin_trap();
    if (tooLong && result != unzip::TableBadLengths) __builtin_trap();
    if (!tooLong && kraft > 0x10000 && result != unzip::TableBadLengths) __builtin_trap();
    if (result == unzip::TableComplete && table && kraft != 0x10000 && !(kraft == 0x8000 && longest == 1))
        __builtin_trap();
    if (result == unzip::TableIncomplete && kraft >= 0x10000) __builtin_trap();
    if (table && nonSimpleCoded && !withTables) __builtin_trap();

    if (table) {
        if (lookupBits < 1 || lookupBits > 16) __builtin_trap();
        Walk(table, lookupBits, 0);
        for (uint16_t v = 0; v < count; ++v) {
            int len = lengths[v];
            if (len == 0) continue;
            uint32_t code = nextCode[len]++;
            uint32_t stream = 0;
            for (int b = 0; b < len; ++b) stream |= ((code >> (len - 1 - b)) & 1u) << b;
            stream |= (padding << len) & 0xFFFFFFFFu;
            int used = 0;
            const TableSlot* e = Lookup(table, lookupBits, stream, used);
            if (used != len) __builtin_trap();
            if (v < simpleCount) {
                uint8_t want = v < 256 ? unzip::TagLiteral : unzip::TagEndOfBlock;
                if (e->Tag != want || e->Value != v) __builtin_trap();
            } else if (e->Tag != (kExtra[v - simpleCount] & 0xFF) || e->Value != kBase[v - simpleCount]) {
                __builtin_trap();
            }
        }
    }
    unzip::FreeDecodeTable(table);
    return 0;
}
