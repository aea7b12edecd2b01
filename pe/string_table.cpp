/*
 * Edits and looks up single strings inside a resource list, where they are packed sixteen to a
 * block. PutString and GetString both take the first block FindResource gives, in whatever
 * language, and unpack it with ReadBlock. PutString then packs all sixteen slots again, so one
 * change rewrites the whole block.
 */
#include "pe/string_table.h"

namespace pe {

namespace {

constexpr uint32_t BlockStrings = 16;

// Id 17 gives 17 / 16 + 1 = block 2, and 17 % 16 = slot 1 within it.
ResourceKey BlockKey(uint16_t id) { return IdKey(static_cast<uint16_t>(id / BlockStrings + 1)); }

// The sixteen strings of a block; false when the bytes do not hold them.
bool ReadBlock(const Bytes& data, std::u16string (&strings)[BlockStrings])
{
    size_t at = 0;
    for (auto& s : strings) {
        if (at + 2 > data.size()) return false;
        uint32_t length = Get16(&data[at]);
        at += 2;
        // Subtracting cannot wrap, because the test above keeps at within data.
        if (uint64_t{length} * 2 > data.size() - at) return false;
        s.clear();
        for (uint32_t i = 0; i < length; ++i, at += 2) s += static_cast<char16_t>(Get16(&data[at]));
    }
    return true;
}

}  // namespace

void PutString(ResourceList& list, uint16_t id, const std::u16string& text, uint16_t language)
{
    std::u16string strings[BlockStrings];
    const Resource* old = FindResource(list, IdKey(TypeString), BlockKey(id));
    // A failed read may have filled the first slots already, so all are cleared.
    if (old && !ReadBlock(old->Data, strings))
        for (auto& s : strings) s.clear();
    strings[id % BlockStrings] = text;
    bool empty = true;
    for (const auto& s : strings) empty = empty && s.empty();
    if (empty) {
        // Without the name, RemoveResources would drop every string block.
        ResourceKey name = BlockKey(id);
        RemoveResources(list, IdKey(TypeString), &name);
        return;
    }
    Bytes block;
    for (const auto& s : strings) {
        Append16(block, static_cast<uint32_t>(s.size()));
        for (char16_t c : s) Append16(block, c);
    }
    PutResource(list, IdKey(TypeString), BlockKey(id), language, block);
}

bool GetString(const ResourceList& list, uint16_t id, std::u16string& text)
{
    text.clear();
    std::u16string strings[BlockStrings];
    const Resource* block = FindResource(list, IdKey(TypeString), BlockKey(id));
    if (!block || !ReadBlock(block->Data, strings)) return false;
    text = strings[id % BlockStrings];
    return !text.empty();
}

}  // namespace pe
