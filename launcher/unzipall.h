// The extract-all driver: a whole archive into a folder tree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace unzipall {

// An entry's name and the position of its local header.
struct EntryItem {
    const char* Name;
    int32_t LocalHeaderPos;
};

// The entries of an archive in directory order, duplicates kept: the names
// one after another in one block of text. (Its own rather than a std::vector
// of strings, whose library parts would bring exception handling into the
// launcher built without it.) Owns its memory; running out of it raises.
class EntryList {
public:
    EntryList() = default;
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;
    ~EntryList();

    void Add(const char* name, int32_t localHeaderPos);
    size_t size() const { return count_; }
    // Valid until the next Add.
    EntryItem operator[](size_t i) const { return {names_ + slots_[i].NameAt, slots_[i].LocalHeaderPos}; }

private:
    struct Slot {
        size_t NameAt;
        int32_t LocalHeaderPos;
    };
    char* names_ = nullptr;
    size_t namesUsed_ = 0;
    size_t namesRoom_ = 0;
    Slot* slots_ = nullptr;
    size_t count_ = 0;
    size_t slotsRoom_ = 0;
};

// Makes destination (which ends with the separator) and extracts every entry
// of the archive below it. Reports nothing.
void ExtractAll(const char* archivePath, const char* destination);

// Appends every entry of the archive; nothing when it is not recognised.
void ListArchiveEntries(const char* archivePath, EntryList& list);
// Makes the folder (path ends with the separator) and every missing one above it.
void ForceFolder(const char* path);
bool FolderExists(const char* path);
// True when a component of name (split at the separator) is exactly "..":
// such entries are never extracted.
bool HasDotDotComponent(const char* name);

}  // namespace unzipall
