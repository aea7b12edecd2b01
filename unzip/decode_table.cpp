// Builds canonical prefix-code lookup tables: a root indexed by the next
// lookup bits and chained sub-tables for longer codes, each table one heap
// block with a header record in front of its entries.
#include "unzip/decode_table.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace unzip {

namespace {

// One table level while codes are handed out; level 0 is the root.
struct Level {
    TableSlot* Table;   // first entry
    int32_t Width;      // index width
    int32_t Covered;    // code bits used by the tables above
    uint32_t Prefix;    // low Covered bits of the codes this table serves
};

// Header tag of a table in a caller's arena, which is not released.
constexpr uint8_t HeaderInArena = 1;

TableSlot* AllocateTable(int32_t width, TableArena* arena)
{
    uint32_t entries = 1u << width;
    TableSlot* block;
    if (arena && arena->End - arena->Next > static_cast<ptrdiff_t>(entries)) {
        // Not cleared: every entry of a table is written (a code is
        // completed with invalid entries before the tables are filled).
        block = arena->Next;
        arena->Next += entries + 1;
        block[0] = TableSlot{HeaderInArena, 0, 0, nullptr};
    } else {
        block = new (std::nothrow) TableSlot[entries + 1]();
        if (!block) return nullptr;
    }
    block[0].Value = static_cast<uint16_t>(entries);
    return block + 1;
}

// Doubles the filled part of the root until it spans want entries.
void GrowRoot(TableSlot* root, uint32_t& span, uint32_t want)
{
    for (; span < want; span *= 2) std::memcpy(root + span, root, span * sizeof *root);
}

}  // namespace

void FreeDecodeTable(TableSlot* table)
{
    while (table) {
        TableSlot* header = table - 1;
        TableSlot* next = header->SubTable;
        if (header->Tag != HeaderInArena) delete[] header;
        table = next;
    }
}

int BuildDecodeTable(const uint16_t* lengths, uint16_t count, uint16_t simpleCount, const uint16_t* baseValues,
                     const uint16_t* extraBits, TableSlot*& table, int32_t& lookupBits, TableArena* arena,
                     TableShape* shape)
{
    table = nullptr;
    // The value list below has room for MaxCodes values only.
    if (count > MaxCodes) {
        lookupBits = 0;
        return TableBadLengths;
    }

    uint16_t eobLength = count > 256 ? lengths[256] : MaxCodeBits;
    if (shape) shape->WidestSubTable = 0;

    uint16_t counts[MaxCodeBits + 1] = {};
    for (uint16_t v = 0; v < count; ++v) {
        if (lengths[v] > MaxCodeBits) {
            lookupBits = 0;
            return TableBadLengths;
        }
        ++counts[lengths[v]];
    }
    if (counts[0] == count) {
        lookupBits = 0;
        return TableComplete;
    }

    int32_t shortest = 1;
    while (counts[shortest] == 0) ++shortest;
    int32_t longest = MaxCodeBits;
    while (counts[longest] == 0) --longest;
    if (lookupBits < shortest) lookupBits = shortest;
    if (lookupBits > longest) lookupBits = longest;

    // Over-subscription check; left ends as the unused patterns of the longest length.
    int32_t left = 1 << shortest;
    for (int32_t len = shortest; len < longest; ++len) {
        left -= counts[len];
        if (left < 0) return TableBadLengths;
        left *= 2;
    }
    left -= counts[longest];
    if (left < 0) return TableBadLengths;
    // Dummy codes complete the code; they become invalid entries.
    counts[longest] = static_cast<uint16_t>(counts[longest] + left);

    uint16_t offsets[MaxCodeBits + 2] = {};
    for (int32_t len = 1; len < longest; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + counts[len]);
    uint16_t values[MaxCodes];
    int32_t realCount = 0;
    for (uint16_t v = 0; v < count; ++v) {
        if (lengths[v] != 0) {
            values[offsets[lengths[v]]++] = v;
            ++realCount;
        }
    }

    Level levels[MaxCodeBits + 2];
    int32_t depth = -1;  // no root yet: counts as width 0, covered 0
    TableSlot* lastTable = nullptr;
    TableSlot leaf = {};
    int32_t used = 0;
    uint32_t code = 0;  // bit-reversed: the first bit of the stream is bit 0
    // The root's first rootSpan entries are filled for the codes so far, in
    // the first 2^len entries for a code of len bits; doubled as codes get
    // longer, which repeats each code over every pattern that starts with it.
    uint32_t rootSpan = 0;

    for (int32_t len = shortest; len <= longest; ++len) {
        uint16_t remaining = counts[len];
        while (remaining != 0) {
            for (;;) {
                int32_t covered = depth < 0 ? 0 : levels[depth].Covered;
                int32_t width = depth < 0 ? 0 : levels[depth].Width;
                if (len <= covered + width) break;

                // Open a level below the current one; the root is complete
                // before its links are written.
                if (depth == 0) GrowRoot(table, rootSpan, 1u << lookupBits);
                covered += width;
                int32_t limit = longest - covered;
                if (limit > lookupBits) limit = lookupBits;
                int32_t newWidth = len - covered;
                if ((1 << newWidth) > remaining + 1) {
                    // Too few codes of this length to fill the table: widen it while
                    // the longer codes would still not fill the next size up.
                    uint16_t spare = static_cast<uint16_t>((1 << newWidth) - (remaining + 1));
                    ++newWidth;
                    for (int32_t t = 1; newWidth < limit; ++t) {
                        spare = static_cast<uint16_t>(spare * 2);
                        if (counts[len + t] >= spare) break;
                        spare = static_cast<uint16_t>(spare - counts[len + t]);
                        ++newWidth;
                    }
                }
                // No sub-table begun before the end-of-block length reaches past it.
                if (covered < eobLength && eobLength < covered + newWidth) newWidth = eobLength - covered;
                if (covered == 0) newWidth = lookupBits;

                TableSlot* fresh = AllocateTable(newWidth, arena);
                if (!fresh) {
                    FreeDecodeTable(table);
                    table = nullptr;
                    return TableNoMemory;
                }
                if (lastTable) {
                    (lastTable - 1)->SubTable = fresh;
                } else {
                    table = fresh;
                }
                lastTable = fresh;
                uint32_t prefix = covered >= 32 ? code : code & ((1u << covered) - 1);
                if (depth >= 0) {
                    Level& parent = levels[depth];
                    TableSlot& link = parent.Table[prefix >> (covered - parent.Width)];
                    link.Tag = static_cast<uint8_t>(16 + newWidth);
                    link.Bits = static_cast<uint8_t>(parent.Width);
                    link.Value = 0;
                    link.SubTable = fresh;
                }
                ++depth;
                levels[depth] = Level{fresh, newWidth, covered, prefix};
                if (depth == 0) rootSpan = 1u << len;
                if (shape && depth > 0 && newWidth > shape->WidestSubTable) shape->WidestSubTable = newWidth;
            }

            Level& cur = levels[depth];
            leaf.Bits = static_cast<uint8_t>(len - cur.Covered);
            leaf.SubTable = nullptr;
            if (used >= realCount) {
                leaf.Tag = TagInvalid;
            } else {
                uint16_t v = values[used++];
                if (shape) shape->Reach[v] = static_cast<uint8_t>(cur.Covered + cur.Width);
                if (v < simpleCount) {
                    leaf.Tag = v < 256 ? TagLiteral : TagEndOfBlock;
                    leaf.Value = v;
                } else if (!baseValues || !extraBits) {
                    FreeDecodeTable(table);
                    table = nullptr;
                    return TableBadLengths;
                } else {
                    leaf.Tag = static_cast<uint8_t>(extraBits[v - simpleCount] & 0xFF);
                    leaf.Value = baseValues[v - simpleCount];
                }
            }
            if (depth == 0) {
                GrowRoot(cur.Table, rootSpan, 1u << len);
                cur.Table[code] = leaf;
            } else {
                uint32_t size = 1u << cur.Width;
                uint32_t step = 1u << (len - cur.Covered);
                for (uint32_t i = code >> cur.Covered; i < size; i += step) cur.Table[i] = leaf;
            }
            code = NextReversedCode(code, len);

            while ((code & ((1u << levels[depth].Covered) - 1)) != levels[depth].Prefix) --depth;
            --remaining;
        }
    }

    if (table) GrowRoot(table, rootSpan, 1u << lookupBits);
    return (left != 0 && longest != 1) ? TableIncomplete : TableComplete;
}

}  // namespace unzip
