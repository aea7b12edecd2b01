// Prefix-code decoding tables built from code lengths: a root table indexed
// by the next lookup bits of the stream, with chained sub-tables for longer
// codes. Shared by inflate and explode.
#pragma once

#include <cstdint>

#include "packdefs/packdefs.h"

namespace unzip {

struct TableSlot {
    uint8_t Tag;          // 0-14 extra bits, 15 end of block, 16 literal, 17-31 link, 99 invalid
    uint8_t Bits;         // bits this entry accounts for at its level
    uint16_t Value;       // literal / base value; in a table header, the entry count
    TableSlot* SubTable;  // link target; in a table header, the next table of the chain
};

constexpr uint8_t TagEndOfBlock = 15;
constexpr uint8_t TagLiteral = 16;
constexpr uint8_t TagInvalid = 99;

constexpr int MaxCodeBits = 16;
constexpr int MaxCodes = 288;

enum TableResult : int {
    TableComplete = 0,
    TableIncomplete = 1,
    TableBadLengths = 2,
    TableNoMemory = 3,
};

// The extraction's result for a table that could not be built: no memory,
// or a code the stream should never have described.
inline int TableFailure(int built)
{
    return built == TableNoMemory ? packdefs::ExtractNoMemory : packdefs::ExtractBadArchive;
}

// Memory of the caller's that tables are taken from before the heap is
// used; tables in it are not released one by one, the caller reuses it.
struct TableArena {
    TableSlot* Next;
    TableSlot* End;
};

// How the walk through built tables goes, for callers that derive tables of
// their own from the same code.
struct TableShape {
    uint8_t Reach[MaxCodes];  // per value with a code: the bits the walk looks at for it
    int32_t WidestSubTable;   // index width of the widest sub-table; 0 without any
};

// Builds the tables for count values with the given code lengths. Values
// below simpleCount decode to themselves; the others to baseValues[v -
// simpleCount] with extraBits[v - simpleCount] extra bits. lookupBits: the
// root width asked for in, the width used out. arena and shape may be null.
int BuildDecodeTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount, const uint16_t* baseValues,
                     const uint16_t* extraBits, TableSlot*& table, int32_t& lookupBits, TableArena* arena = nullptr,
                     TableShape* shape = nullptr);

// The canonical code after a code of len bits, both bit-reversed (the
// stream's first bit lowest): one added at bit len - 1, carried downwards;
// 0 after the last code of all ones.
inline uint32_t NextReversedCode(uint32_t code, int32_t len)
{
    uint32_t zeros = ~code & ((1u << len) - 1);
    if (zeros == 0) return 0;
    uint32_t bit = 1u << (31 - __builtin_clz(zeros));
    return (code & (bit - 1)) | bit;
}

// Releases every table of the chain that starts at table; null does nothing.
void FreeDecodeTable(TableSlot* table);

}  // namespace unzip
