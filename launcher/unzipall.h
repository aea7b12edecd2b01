// The extract-all driver: a whole archive into a folder tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packdefs/packdefs.h"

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
    // False when the directory walk ended before the end record's entry count.
    bool Complete() const { return complete_; }
    void MarkIncomplete() { complete_ = false; }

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
    bool complete_ = true;
};

// Makes destination (which ends with the separator) and extracts every entry
// of the archive below it. Reports nothing.
void ExtractAll(const char* archivePath, const char* destination);

// Why an entry was not written: an ExtractResult, or one of these.
constexpr int EntryUnsafeName = 100;     // a ".." component: never written
constexpr int EntryFolderFailed = 101;   // a folder entry whose folder could not be made

// What ExtractAllReported tells its caller.
struct ExtractReport {
    size_t Entries = 0;   // listed from the directory
    size_t Failed = 0;    // entries not written
    bool Complete = true; // the walk reached the end record's entry count
    // The first entry not written: its name (cut to fit), why (see above),
    // and the system's error code behind a failed write (0 when none).
    char FirstFailedName[packdefs::MaxPathChars + 1] = {};
    int FirstReason = 0;
    int FirstSystemError = 0;
};

// ExtractAll that also says what did not go well.
void ExtractAllReported(const char* archivePath, const char* destination, ExtractReport& report);

// Appends every entry of the archive; nothing when it is not recognised.
void ListArchiveEntries(const char* archivePath, EntryList& list);
// Makes the folder (path ends with the separator) and every missing one above it.
void ForceFolder(const char* path);
bool FolderExists(const char* path);
// True when a component of name (split at the separator) is exactly "..":
// such entries are never extracted.
bool HasDotDotComponent(const char* name);

}  // namespace unzipall
