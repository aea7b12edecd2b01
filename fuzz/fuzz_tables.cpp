// The table builder on any set of code lengths, with every bit pattern of the
// root looked up through the chain, and everything released.
#include <cstring>

#include "unzip/decode_table.h"

namespace {

const uint16_t kBase[32] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                            35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0, 0, 0};
const uint16_t kExtra[32] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                             3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99, 99};

void Walk(const unzip::TableSlot* table, int width, int depth)
{
    if (depth > 16) __builtin_trap();
    for (int i = 0; i < (1 << width); ++i) {
        const unzip::TableSlot& e = table[i];
        if (e.Tag > unzip::TagLiteral && e.Tag != unzip::TagInvalid) {
            if (!e.SubTable || e.Tag - 16 > 15) __builtin_trap();
            Walk(e.SubTable, e.Tag - 16, depth + 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    uint16_t count = static_cast<uint16_t>(1 + (data[0] | (data[1] & 1) << 8) % unzip::MaxCodes);
    static const uint16_t simple[] = {0, 19, 256, 257};
    uint16_t simpleCount = simple[(data[1] >> 1) & 3];
    if (simpleCount > count) simpleCount = count;
    int32_t lookupBits = 1 + data[2] % 12;
    data += 3;
    size -= 3;
    uint16_t lengths[unzip::MaxCodes] = {};
    for (uint16_t i = 0; i < count && i < size; ++i) lengths[i] = data[i] % 18;  // 17: refused
    bool withTables = count - simpleCount <= 32;
    unzip::TableSlot* table = nullptr;
    int result = unzip::BuildDecodeTable(lengths, count, simpleCount, withTables ? kBase : nullptr,
                                         withTables ? kExtra : nullptr, table, lookupBits);
    if (table) {
        if (lookupBits < 1 || lookupBits > 16) __builtin_trap();
        Walk(table, lookupBits, 0);
    }
    if ((result == unzip::TableBadLengths || result == unzip::TableNoMemory) && table) __builtin_trap();
    unzip::FreeDecodeTable(table);
    return 0;
}
