// A program's resources as a flat list: type, name and language, each type
// and name either a number or a string, with the bytes each one holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/bytes.h"
#include "pe/pe_image.h"

namespace pe {

// The resource directory's layout, read and written alike.
constexpr uint32_t DirectoryHeaderSize = 16;
constexpr uint32_t DirectoryEntrySize = 8;
constexpr uint32_t DataEntrySize = 16;
constexpr uint32_t HighBit = 0x80000000u;  // an entry that leads to a subdirectory, or names by string

// Resource types by number.
constexpr uint16_t TypeIcon = 3;
constexpr uint16_t TypeString = 6;
constexpr uint16_t TypeRcData = 10;
constexpr uint16_t TypeGroupIcon = 14;
constexpr uint16_t TypeVersion = 16;
constexpr uint16_t TypeManifest = 24;

constexpr uint16_t LanguageNeutral = 0;
constexpr uint16_t LanguageEnglishUs = 0x0409;

// A number when Name is empty, otherwise the string (as Windows stores it).
struct ResourceKey {
    uint16_t Id = 0;
    std::u16string Name;
    bool IsName() const { return !Name.empty(); }
};

ResourceKey IdKey(uint16_t id);
ResourceKey NameKey(const std::u16string& name);
bool operator==(const ResourceKey& a, const ResourceKey& b);
// The order of the resource directory: strings before numbers, strings by
// their 16-bit units, numbers ascending.
bool operator<(const ResourceKey& a, const ResourceKey& b);

struct Resource {
    ResourceKey Type;
    ResourceKey Name;
    uint16_t Language = 0;
    uint32_t CodePage = 0;
    Bytes Data;
};

using ResourceList = std::vector<Resource>;

// The resources of image, in directory order. "" or why they cannot be read.
std::string ReadResources(const Image& image, ResourceList& list);

// The first resource of the type and name (any language); null when none.
const Resource* FindResource(const ResourceList& list, const ResourceKey& type, const ResourceKey& name);
// Removes every resource of the type, and of the name when one is given.
void RemoveResources(ResourceList& list, const ResourceKey& type, const ResourceKey* name = nullptr);
// Puts data in as the resource type/name: every language of it is replaced
// by this one, which keeps the language of the first one replaced (or takes
// language when there was none).
void PutResource(ResourceList& list, const ResourceKey& type, const ResourceKey& name, uint16_t language,
                 const Bytes& data);

}  // namespace pe
