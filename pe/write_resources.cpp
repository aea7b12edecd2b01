#include "pe/write_resources.h"

#include <algorithm>
#include <map>

namespace pe {

namespace {

constexpr uint32_t CoffSymbolTable = 8;  // PointerToSymbolTable: a file position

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
    std::map<std::u16string, uint32_t> nameAt;
    for (const auto& type : tree.Types) {
        if (type.Key.IsName()) nameAt.emplace(type.Key.Name, 0);
        for (const auto& name : type.Names)
            if (name.Key.IsName()) nameAt.emplace(name.Key.Name, 0);
    }
    for (auto& entry : nameAt) {
        entry.second = size;
        size += 2 + 2 * static_cast<uint32_t>(entry.first.size());
    }
    size = AlignUp(size, 8);

    Bytes out(size, 0);
    // Room for all of the data at once (and a section's padding after it):
    // a package in it would be copied whenever the buffer grew.
    size_t total = size;
    for (const Resource& res : list) total += AlignUp(static_cast<uint32_t>(res.Data.size()), 8);
    out.reserve(total + 65536);
    for (const auto& entry : nameAt) {
        Put16(&out[entry.second], static_cast<uint32_t>(entry.first.size()));
        for (size_t i = 0; i < entry.first.size(); ++i) Put16(&out[entry.second + 2 + 2 * i], entry.first[i]);
    }
    auto keyField = [&](const ResourceKey& key) { return key.IsName() ? HighBit | nameAt[key.Name] : key.Id; };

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
                Put32(&out[langEntry + 4], nextData);
                // The bytes themselves go at the end, each on an 8-byte boundary.
                uint32_t dataAt = static_cast<uint32_t>(out.size());
                out.insert(out.end(), res->Data.begin(), res->Data.end());
                PadTo(out, 8);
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
    if (image.Sections.empty()) return "the program has no sections";
    // The sections in address order; the one the resource directory starts.
    std::vector<size_t> order(image.Sections.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return image.Sections[a].VirtualAddress < image.Sections[b].VirtualAddress;
    });
    DataDirectory old = GetDirectory(image, DirectoryResource);
    size_t at = order.size();  // position in order of the resource section
    for (size_t i = 0; i < order.size() && old.Size != 0; ++i)
        if (image.Sections[order[i]].VirtualAddress == old.Address) at = i;
    if (old.Size != 0 && at == order.size()) return "the program's resources do not start a section of their own";

    Section rsrc;
    rsrc.Name = ".rsrc";
    rsrc.Characteristics = ScnInitializedData | ScnMemRead;
    uint32_t oldRaw = 0;
    uint64_t rawEnd = image.File.size();       // the old section's file end: what follows moves
    uint64_t nextAddress = 0;                  // the old section's address end: what lies above moves
    const Section& lastSection = image.Sections[order.back()];
    uint64_t imageEnd = uint64_t{lastSection.VirtualAddress} + std::max(lastSection.VirtualSize, lastSection.RawSize);
    if (at < order.size()) {
        // Rebuilt where the old resources were, so that none of their bytes
        // stay behind. What lies after them must be free to move: sections
        // that nothing refers to once loaded (relocations, debug information),
        // found through the data directories, which are moved along.
        const Section& was = image.Sections[order[at]];
        for (uint32_t d = 0; d < image.DirectoryCount; ++d) {
            if (d == DirectoryResource || d == DirectorySecurity) continue;
            DataDirectory other = GetDirectory(image, static_cast<int>(d));
            if (other.Size != 0 && other.Address >= was.VirtualAddress &&
                other.Address - was.VirtualAddress < std::max(was.VirtualSize, was.RawSize))
                return "the program's resource section holds other data";
        }
        uint64_t lastRaw = was.RawPointer + uint64_t{was.RawSize};
        for (size_t i = at + 1; i < order.size(); ++i) {
            const Section& s = image.Sections[order[i]];
            if (!(s.Characteristics & ScnMemDiscardable))
                return "the program's resources are followed by the section " + s.Name + ", which cannot move";
            if (s.RawSize != 0 && s.RawPointer < lastRaw) return "the program's sections are not in file order";
            if (s.RawSize != 0) lastRaw = s.RawPointer + uint64_t{s.RawSize};
        }
        rsrc.VirtualAddress = was.VirtualAddress;
        rsrc.RawPointer = was.RawPointer;
        if (was.RawSize != 0 && was.RawPointer % image.FileAlignment != 0) return "the resource section is misaligned";
        oldRaw = AlignUp(was.RawSize, image.FileAlignment);
        rawEnd = uint64_t{was.RawPointer} + oldRaw;
        if (was.RawSize == 0 || rawEnd > image.File.size()) return "the resource section lies outside the file";
        nextAddress = at + 1 < order.size() ? image.Sections[order[at + 1]].VirtualAddress
                                            : AlignUp(static_cast<uint32_t>(imageEnd), image.SectionAlignment);
    } else {
        // None yet: a new last section, after everything the file holds.
        if (imageEnd > 0x7FFF0000u || image.File.size() > 0x7FFF0000u) return "the program is too large";
        rsrc.VirtualAddress = AlignUp(static_cast<uint32_t>(imageEnd), image.SectionAlignment);
        rsrc.RawPointer = AlignUp(static_cast<uint32_t>(image.File.size()), image.FileAlignment);
        image.File.resize(rsrc.RawPointer, 0);
        rawEnd = rsrc.RawPointer;
        nextAddress = rsrc.VirtualAddress;
    }
    Bytes data = BuildResourceData(list, rsrc.VirtualAddress);
    if (data.size() > 0x7FFF0000u) return "the resources make the program larger than 2 GiB";
    rsrc.VirtualSize = static_cast<uint32_t>(data.size());
    rsrc.RawSize = AlignUp(rsrc.VirtualSize, image.FileAlignment);
    int64_t rawDelta = int64_t{rsrc.RawSize} - oldRaw;
    int64_t addressDelta =
        int64_t{AlignUp(rsrc.VirtualSize, image.SectionAlignment)} - (int64_t(nextAddress) - rsrc.VirtualAddress);
    if (image.File.size() + rawDelta > 0x7FFF0000u || imageEnd + addressDelta > 0x7FFF0000u)
        return "the resources make the program larger than 2 GiB";

    // The sections that follow, and the directories and symbols in them, move.
    std::vector<Section> sections = image.Sections;
    if (at < order.size()) {
        sections[order[at]] = rsrc;
        for (size_t i = at + 1; i < order.size(); ++i) {
            Section& s = sections[order[i]];
            s.VirtualAddress = static_cast<uint32_t>(s.VirtualAddress + addressDelta);
            if (s.RawSize != 0) s.RawPointer = static_cast<uint32_t>(s.RawPointer + rawDelta);
        }
    } else {
        sections.push_back(rsrc);
    }
    std::vector<Section> before = image.Sections;
    image.Sections = sections;
    if (!WriteSectionTable(image)) {
        image.Sections = before;
        return "no room for another section header";
    }
    for (uint32_t d = 0; d < image.DirectoryCount; ++d) {
        if (d == DirectoryResource || d == DirectorySecurity) continue;
        DataDirectory other = GetDirectory(image, static_cast<int>(d));
        if (other.Size != 0 && other.Address >= nextAddress) {
            other.Address = static_cast<uint32_t>(other.Address + addressDelta);
            SetDirectory(image, static_cast<int>(d), other);
        }
    }
    uint32_t symbols = Get32(&image.File[image.CoffHeader + CoffSymbolTable]);
    if (symbols != 0 && symbols >= rawEnd)
        Put32(&image.File[image.CoffHeader + CoffSymbolTable], static_cast<uint32_t>(symbols + rawDelta));

    Bytes file;
    file.reserve(rsrc.RawPointer + uint64_t{rsrc.RawSize} + (image.File.size() - rawEnd));
    file.assign(image.File.begin(), image.File.begin() + rsrc.RawPointer);
    data.resize(rsrc.RawSize, 0);
    file.insert(file.end(), data.begin(), data.end());
    file.insert(file.end(), image.File.begin() + static_cast<std::ptrdiff_t>(rawEnd), image.File.end());
    image.File = std::move(file);

    const Section* last = &image.Sections[0];
    for (const Section& s : image.Sections)
        if (s.VirtualAddress > last->VirtualAddress) last = &s;
    Put32(&image.File[SizeOfImagePos(image)],
          AlignUp(last->VirtualAddress + (last->VirtualSize ? last->VirtualSize : last->RawSize), image.SectionAlignment));
    uint32_t initialised = Get32(&image.File[SizeOfInitializedDataPos(image)]);
    Put32(&image.File[SizeOfInitializedDataPos(image)], static_cast<uint32_t>(initialised + rawDelta));
    DataDirectory dir;
    dir.Address = rsrc.VirtualAddress;
    dir.Size = rsrc.VirtualSize;
    SetDirectory(image, DirectoryResource, dir);
    UpdateCheckSum(image);
    return std::string();
}

}  // namespace pe
