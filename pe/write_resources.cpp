/*
 * Lays out a resource list as a directory of three levels (type, name, language) and installs it
 * in a program. Group sorts the list and nests it, BuildResourceData turns that into bytes for a
 * given address, and WriteResources chooses the address, either over the last section or in a new
 * one behind it. The address has to be settled before the bytes are built, because the data
 * entries contain it. Section table, file contents, header fields and checksum are then updated in
 * that order.
 */
#include "pe/write_resources.h"

#include <algorithm>
#include <map>

namespace pe {

namespace {


// Type, then name, then language, which is the nesting of the directory and the order its entries
// need for lookup.
bool ListOrder(const Resource* a, const Resource* b)
{
    if (!(a->Type == b->Type)) return a->Type < b->Type;
    if (!(a->Name == b->Name)) return a->Name < b->Name;
    return a->Language < b->Language;
}

uint32_t DirectorySize(size_t entries) { return DirectoryHeaderSize + static_cast<uint32_t>(entries) * DirectoryEntrySize; }

// Writes only the two entry counts; the other header fields stay zero from the buffer's creation.
void PutDirectoryHeader(Bytes& out, uint32_t at, uint32_t named, uint32_t numbered)
{
    Put16(&out[at + 12], named);
    Put16(&out[at + 14], numbered);
}

// Resources grouped as the directory nests them: [type][name] -> languages.
struct Tree {
    struct Name {
        ResourceKey Key;
        // Points into the list given to Group, which must outlive the tree and stay unchanged.
        std::vector<const Resource*> Languages;
    };
    struct Type {
        ResourceKey Key;
        std::vector<Name> Names;
    };
    std::vector<Type> Types;
};

// Compares each resource only with the last group opened, so it depends on the sort to bring equal
// keys together. The stable sort keeps resources equal in type, name and language in their list
// order.
Tree Group(const ResourceList& list)
{
    std::vector<const Resource*> sorted;
    for (const Resource& res : list) sorted.push_back(&res);
    std::stable_sort(sorted.begin(), sorted.end(), ListOrder);
    Tree tree;
    for (const Resource* res : sorted) {
        if (tree.Types.empty() || !(tree.Types.back().Key == res->Type)) tree.Types.push_back({res->Type, {}});
        auto& names = tree.Types.back().Names;
        if (names.empty() || !(names.back().Key == res->Name)) names.push_back({res->Name, {}});
        names.back().Languages.push_back(res);
    }
    return tree;
}

template <typename T>
uint32_t NamedCount(const std::vector<T>& items)
{
    uint32_t n = 0;
    for (const T& item : items) n += item.Key.IsName() ? 1 : 0;
    return n;
}

}  // namespace

// Works in two passes: the first adds up sizes to fix where each part begins, the second writes
// using those positions. One resource with numeric keys gives directories at 0, 24 and 48, its
// data entry at 72 and its bytes at 88; with address 0x5000 the entry then holds 0x5058.
Bytes BuildResourceData(const ResourceList& list, uint32_t address)
{
    Tree tree = Group(list);
    // Where everything goes: the directories, the data entries, the names, the data.
    uint32_t size = DirectorySize(tree.Types.size());
    for (const auto& type : tree.Types) {
        size += DirectorySize(type.Names.size());
        for (const auto& name : type.Names) size += DirectorySize(name.Languages.size());
    }
    uint32_t dataEntries = size;
    size += static_cast<uint32_t>(list.size()) * DataEntrySize;
    // Each distinct string is stored once, even when several types or names use it.
    std::map<std::u16string, uint32_t> nameAt;
    for (const auto& type : tree.Types) {
        if (type.Key.IsName()) nameAt.emplace(type.Key.Name, 0);
        for (const auto& name : type.Names)
            if (name.Key.IsName()) nameAt.emplace(name.Key.Name, 0);
    }
    for (auto& entry : nameAt) {
        entry.second = size;
        // A 16-bit length, then the units, with no terminator.
        size += 2 + 2 * static_cast<uint32_t>(entry.first.size());
    }
    size = AlignUp(size, 8);

    Bytes out(size, 0);
    for (const auto& entry : nameAt) {
        Put16(&out[entry.second], static_cast<uint32_t>(entry.first.size()));
        for (size_t i = 0; i < entry.first.size(); ++i) Put16(&out[entry.second + 2 + 2 * i], entry.first[i]);
    }
    // String offsets count from the start of the directory, and the high bit tells them from
    // numbers. Every string key was entered in nameAt above, so the lookup adds nothing.
    auto keyField = [&](const ResourceKey& key) { return key.IsName() ? HighBit | nameAt[key.Name] : key.Id; };

    // Directories are handed out as the loops reach them: the root, then each type's directory
    // followed by those of its names. Their total equals the sum of the first pass, so they end
    // exactly at dataEntries.
    uint32_t next = DirectorySize(tree.Types.size());  // the next directory's place
    uint32_t nextData = dataEntries;
    PutDirectoryHeader(out, 0, NamedCount(tree.Types), static_cast<uint32_t>(tree.Types.size()) - NamedCount(tree.Types));
    for (size_t t = 0; t < tree.Types.size(); ++t) {
        const auto& type = tree.Types[t];
        uint32_t typeDir = next;
        next += DirectorySize(type.Names.size());
        Put32(&out[DirectoryHeaderSize + t * DirectoryEntrySize], keyField(type.Key));
        Put32(&out[DirectoryHeaderSize + t * DirectoryEntrySize + 4], HighBit | typeDir);
        PutDirectoryHeader(out, typeDir, NamedCount(type.Names),
                           static_cast<uint32_t>(type.Names.size()) - NamedCount(type.Names));
        for (size_t n = 0; n < type.Names.size(); ++n) {
            const auto& name = type.Names[n];
            uint32_t nameDir = next;
            next += DirectorySize(name.Languages.size());
            uint32_t entry = typeDir + DirectoryHeaderSize + static_cast<uint32_t>(n) * DirectoryEntrySize;
            Put32(&out[entry], keyField(name.Key));
            Put32(&out[entry + 4], HighBit | nameDir);
            PutDirectoryHeader(out, nameDir, 0, static_cast<uint32_t>(name.Languages.size()));
            for (size_t l = 0; l < name.Languages.size(); ++l) {
                const Resource* res = name.Languages[l];
                uint32_t langEntry = nameDir + DirectoryHeaderSize + static_cast<uint32_t>(l) * DirectoryEntrySize;
                Put32(&out[langEntry], res->Language);
                // Without the high bit the offset leads to a data entry instead of another
                // directory.
                Put32(&out[langEntry + 4], nextData);
                // The bytes themselves go at the end, each on an 8-byte boundary.
                uint32_t dataAt = static_cast<uint32_t>(out.size());
                out.insert(out.end(), res->Data.begin(), res->Data.end());
                PadTo(out, 8);
                // Unlike the offsets in the directories, this is an address within the loaded
                // image, hence the added base.
                Put32(&out[nextData], address + dataAt);
                Put32(&out[nextData + 4], static_cast<uint32_t>(res->Data.size()));
                Put32(&out[nextData + 8], res->CodePage);
                nextData += DataEntrySize;
            }
        }
    }
    return out;
}

std::string WriteResources(Image& image, const ResourceList& list)
{
    if (GetDirectory(image, DirectorySecurity).Size != 0) return "the program is still signed";
    // Last by address, not by place in the section table, since a new section must lie above all
    // others.
    size_t lastIndex = 0;
    for (size_t i = 1; i < image.Sections.size(); ++i)
        if (image.Sections[i].VirtualAddress > image.Sections[lastIndex].VirtualAddress) lastIndex = i;
    Section last = image.Sections[lastIndex];

    // In place only when the last section holds the resources alone and its
    // bytes end the file, so that nothing else moves.
    DataDirectory old = GetDirectory(image, DirectoryResource);
    bool inPlace = old.Address == last.VirtualAddress && old.Size != 0 &&
                   uint64_t{last.RawPointer} + last.RawSize == image.File.size();
    // Another directory pointing into the last section means the section holds more than
    // resources, and overwriting it would destroy that data. The security directory is skipped
    // because its address is a file position.
    for (uint32_t d = 0; inPlace && d < image.DirectoryCount; ++d) {
        if (d == DirectoryResource || d == DirectorySecurity) continue;
        DataDirectory other = GetDirectory(image, static_cast<int>(d));
        if (other.Size != 0 && other.Address >= last.VirtualAddress &&
            other.Address - last.VirtualAddress < std::max(last.VirtualSize, last.RawSize))
            inPlace = false;
    }

    Section rsrc;
    rsrc.Name = ".rsrc";
    rsrc.Characteristics = ScnInitializedData | ScnMemRead;
    // Bytes to take out of the initialised data size below; it stays 0 when a section is added, as
    // the old ones remain.
    uint32_t oldRaw = 0;
    if (inPlace) {
        rsrc.VirtualAddress = last.VirtualAddress;
        rsrc.RawPointer = last.RawPointer;
        oldRaw = last.RawSize;
    } else {
        // The larger of the two sizes is used so that the new section cannot overlap the last one,
        // and 64 bits keep the sum from wrapping.
        uint64_t end = uint64_t{last.VirtualAddress} + std::max(last.VirtualSize, last.RawSize);
        if (end > 0x7FFF0000u) return "the program is too large";
        rsrc.VirtualAddress = AlignUp(static_cast<uint32_t>(end), image.SectionAlignment);
        if (image.File.size() > 0x7FFF0000u) return "the program is too large";
        rsrc.RawPointer = AlignUp(static_cast<uint32_t>(image.File.size()), image.FileAlignment);
    }
    Bytes data = BuildResourceData(list, rsrc.VirtualAddress);
    // The size is capped before the cast so that neither it nor the rounding can wrap; a larger
    // size is refused just below.
    uint64_t raw = AlignUp(static_cast<uint32_t>(std::min<uint64_t>(data.size(), 0x7FFF0000u)), image.FileAlignment);
    if (data.size() > 0x7FFF0000u || uint64_t{rsrc.RawPointer} + raw > 0x7FFF0000u ||
        uint64_t{rsrc.VirtualAddress} + raw > 0x7FFF0000u)
        return "the resources make the program larger than 2 GiB";
    // The virtual size is exact and the raw size rounded up: 0x1234 bytes with a file alignment of
    // 0x200 give 0x1234 and 0x1400.
    rsrc.VirtualSize = static_cast<uint32_t>(data.size());
    rsrc.RawSize = static_cast<uint32_t>(raw);

    std::string oldName;
    // An index past the end means that no section was renamed.
    size_t oldIndex = image.Sections.size();
    if (inPlace) {
        image.Sections[lastIndex] = rsrc;
    } else {
        // Tools that find resources by the section's name (windres, objcopy)
        // should find the new ones.
        for (size_t i = 0; i < image.Sections.size(); ++i)
            if (image.Sections[i].Name == ".rsrc") {
                oldIndex = i;
                oldName = image.Sections[i].Name;
                image.Sections[i].Name = ".oldrsrc";
            }
        image.Sections.push_back(rsrc);
    }
    if (!WriteSectionTable(image)) {
        // Must come before the test of oldIndex: with the new section still in the list, the value
        // for "none renamed" would be a valid index.
        if (!inPlace) image.Sections.pop_back();
        if (oldIndex < image.Sections.size()) image.Sections[oldIndex].Name = oldName;
        return "no room for another section header";
    }
    // In place this cuts off the old resource bytes, which end the file; otherwise it fills with
    // zeros up to the aligned start of the new section.
    image.File.resize(rsrc.RawPointer, 0);
    data.resize(rsrc.RawSize, 0);
    image.File.insert(image.File.end(), data.begin(), data.end());

    // The resource section has the highest address, so its rounded end is the end of the image.
    Put32(&image.File[SizeOfImagePos(image)], AlignUp(rsrc.VirtualAddress + rsrc.VirtualSize, image.SectionAlignment));
    uint32_t initialised = Get32(&image.File[SizeOfInitializedDataPos(image)]);
    Put32(&image.File[SizeOfInitializedDataPos(image)], initialised - oldRaw + rsrc.RawSize);
    DataDirectory dir;
    dir.Address = rsrc.VirtualAddress;
    dir.Size = rsrc.VirtualSize;
    SetDirectory(image, DirectoryResource, dir);
    // Comes last, as the checksum covers the header fields and bytes written above.
    UpdateCheckSum(image);
    return std::string();
}

}  // namespace pe
