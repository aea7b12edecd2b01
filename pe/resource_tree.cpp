/*
 * Flattens a program's resource tree into a list with one entry per type, name and language, and
 * offers lookups and edits on that list. ReadResources finds the section that holds the directory,
 * then ReadLevel calls itself down the three levels and ReadLeaf appends each resource. A Reader
 * carries the bounds and running totals through the whole walk, so damaged or looping input ends
 * with a message. The edits work on the list alone and leave the image unchanged.
 */
#include "pe/resource_tree.h"

#include <algorithm>

namespace pe {

namespace {

constexpr int Levels = 3;  // type, name, language

// The resource directory's bytes and what reading them has gathered.
struct Reader {
    const Image* Img;
    const uint8_t* Base;  // the directory's first byte in the file
    // Offsets inside the tree count from Base and are checked against this size, not against the
    // size the data directory states.
    uint32_t Size;        // bytes from Base to the end of its section
    uint64_t DataTaken;   // bytes of resource data copied so far
    uint64_t Visited;     // directory entries walked so far
    ResourceList* Out;
};

std::string ReadName(const Reader& r, uint32_t offset, ResourceKey& key)
{
    if (!InBounds(offset, 2, r.Size)) return "a resource name lies outside the resources";
    uint32_t length = Get16(r.Base + offset);
    // An empty string would make the key compare equal to a number key with the same Id.
    if (length == 0) return "an empty resource name";
    if (!InBounds(offset + 2, uint64_t{length} * 2, r.Size)) return "a resource name runs past the resources";
    key.Name.clear();
    for (uint32_t i = 0; i < length; ++i) key.Name += static_cast<char16_t>(Get16(r.Base + offset + 2 + 2 * i));
    return std::string();
}

// The offset of the data entry counts from the directory, but the address stored in it is relative
// to the image base and must be mapped through the sections.
std::string ReadLeaf(Reader& r, uint32_t offset, const ResourceKey (&path)[Levels])
{
    if (!InBounds(offset, DataEntrySize, r.Size)) return "a resource data entry lies outside the resources";
    const uint8_t* e = r.Base + offset;
    uint32_t address = Get32(e);
    uint32_t size = Get32(e + 4);
    // Empty data needs no place in the file, so its address is not looked up and position 0 merely
    // gives an empty copy.
    int64_t pos = size ? AddressToFilePos(*r.Img, address, size) : 0;
    if (pos < 0) return "resource data lies outside the file";
    // Data shared between entries would otherwise be copied without end.
    r.DataTaken += size;
    if (r.DataTaken > r.Img->File.size()) return "resource data larger than the file";
    Resource res;
    res.Type = path[0];
    res.Name = path[1];
    res.Language = path[2].Id;
    res.CodePage = Get32(e + 8);
    res.Data.assign(r.Img->File.begin() + pos, r.Img->File.begin() + pos + size);
    r.Out->push_back(std::move(res));
    return std::string();
}

// Walks one directory and fills path[level] for each entry before going down, so a leaf finds its
// type, name and language in the three slots. A problem at any depth is handed straight up and
// stops the walk.
std::string ReadLevel(Reader& r, uint32_t offset, int level, ResourceKey (&path)[Levels])
{
    if (!InBounds(offset, DirectoryHeaderSize, r.Size)) return "a resource directory lies outside the resources";
    const uint8_t* d = r.Base + offset;
    // Entries with string names and entries with numbers are counted separately but stored in one
    // run.
    uint32_t count = uint32_t{Get16(d + 12)} + Get16(d + 14);
    if (!InBounds(offset + DirectoryHeaderSize, uint64_t{count} * DirectoryEntrySize, r.Size))
        return "a resource directory runs past the resources";
    for (uint32_t i = 0; i < count; ++i) {
        // Each entry has bytes of its own; directories shared between
        // entries would otherwise be walked over and over.
        if (++r.Visited > r.Size / DirectoryEntrySize) return "resource directories repeat";
        const uint8_t* e = d + DirectoryHeaderSize + i * DirectoryEntrySize;
        uint32_t nameField = Get32(e);
        uint32_t target = Get32(e + 4);
        ResourceKey key;
        if (nameField & HighBit) {
            if (level == Levels - 1) return "a resource language given as a string";
            std::string problem = ReadName(r, nameField & ~HighBit, key);
            if (!problem.empty()) return problem;
        } else {
            if (nameField > 0xFFFF) return "a resource number out of range";
            key.Id = static_cast<uint16_t>(nameField);
        }
        path[level] = key;
        bool sub = (target & HighBit) != 0;
        // Levels 0 and 1 must lead to directories and level 2 to data. This also limits the
        // recursion to three calls and keeps level inside path.
        if (sub != (level < Levels - 1)) return "resource directories nested other than type, name, language";
        std::string problem = sub ? ReadLevel(r, target & ~HighBit, level + 1, path) : ReadLeaf(r, target, path);
        if (!problem.empty()) return problem;
    }
    return std::string();
}

bool SameEntry(const Resource& res, const ResourceKey& type, const ResourceKey& name)
{
    return res.Type == type && res.Name == name;
}

}  // namespace

ResourceKey IdKey(uint16_t id)
{
    ResourceKey k;
    k.Id = id;
    return k;
}

ResourceKey NameKey(const std::u16string& name)
{
    ResourceKey k;
    k.Name = name;
    return k;
}

bool operator==(const ResourceKey& a, const ResourceKey& b) { return a.Name == b.Name && a.Id == b.Id; }

// Orders names before numbers, then names by their UTF-16 units and numbers by value. PutIcons
// relies on it to pick the first group.
bool operator<(const ResourceKey& a, const ResourceKey& b)
{
    if (a.IsName() != b.IsName()) return a.IsName();
    if (a.IsName()) return a.Name < b.Name;
    return a.Id < b.Id;
}

std::string ReadResources(const Image& image, ResourceList& list)
{
    list.clear();
    DataDirectory dir = GetDirectory(image, DirectoryResource);
    // A program without resources is a success with an empty list.
    if (dir.Address == 0 && dir.Size == 0) return std::string();
    for (const Section& s : image.Sections) {
        if (dir.Address < s.VirtualAddress || dir.Address - s.VirtualAddress >= s.RawSize) continue;
        uint32_t inSection = dir.Address - s.VirtualAddress;
        // The bounds end with the section's file bytes, which ReadImage has already found to lie
        // inside the file.
        Reader r{&image, image.File.data() + s.RawPointer + inSection, s.RawSize - inSection, 0, 0, &list};
        ResourceKey path[Levels];
        return ReadLevel(r, 0, 0, path);
    }
    return "the resource directory lies outside the file";
}

// Returns the first match in list order whatever its language. The pointer goes into list and
// lasts only until the list changes.
const Resource* FindResource(const ResourceList& list, const ResourceKey& type, const ResourceKey& name)
{
    for (const Resource& res : list)
        if (SameEntry(res, type, name)) return &res;
    return nullptr;
}

// A null name removes every resource of the type; otherwise all languages of that one name go.
void RemoveResources(ResourceList& list, const ResourceKey& type, const ResourceKey* name)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Resource& res) { return res.Type == type && (!name || res.Name == *name); }),
               list.end());
}

void PutResource(ResourceList& list, const ResourceKey& type, const ResourceKey& name, uint16_t language,
                 const Bytes& data)
{
    const Resource* old = FindResource(list, type, name);
    Resource res;
    res.Type = type;
    res.Name = name;
    // The existing language wins over the argument, and it must be read before RemoveResources
    // because old points into the list.
    res.Language = old ? old->Language : language;
    res.Data = data;
    RemoveResources(list, type, &name);
    list.push_back(std::move(res));
}

}  // namespace pe
