// The extract-all driver: a whole archive into a folder tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packdefs/packdefs.h"
#include "unzip/unzip.h"

namespace unzipall {

// What the central directory says of an entry besides its name.
struct EntryFacts {
    int64_t LocalHeaderPos;       // 64-bit throughout: archives pass 2 and 4 GiB
    uint32_t Crc;
    int64_t CompressedSize;       // ZIP64 sizes applied; beyond what any file holds: the engine refuses it
    int64_t UncompressedSize;
    uint16_t Method;
    uint16_t Flags;
    uint8_t HostSystem;
    uint32_t ExternalAttr;
    uint32_t DosDateTime;
    uint64_t CompressedSize64;    // unclamped, for showing
    uint64_t UncompressedSize64;
    int32_t RawNameLength;        // what the local header must repeat (-1: unknown)
    uint32_t RawNameCrc;
    // The first position this entry's data may not reach: the next local
    // header in the file, or the directory (0: not known). Set by the listing.
    int64_t DataLimit;
    bool Zip64Missing;            // a marked value without its ZIP64 field: damage
};
EntryFacts FactsOf(const packdefs::EntrySearchRec& rec);

// An entry's name and the position of its local header, and the rest of
// its central record.
struct EntryItem {
    const char* Name;
    int64_t LocalHeaderPos;
    EntryFacts Facts;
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

    void Add(const char* name, int64_t localHeaderPos);
    void Add(const char* name, const EntryFacts& facts);
    // Room for entries and nameBytes of names (with their terminators)
    // before any Add: a listing that knows its directory's size grows once.
    void Reserve(size_t entries, size_t nameBytes);
    size_t size() const { return count_; }
    // Valid until the next Add.
    EntryItem operator[](size_t i) const
    {
        return {names_ + slots_[i].NameAt, slots_[i].Facts.LocalHeaderPos, slots_[i].Facts};
    }

    // False when the walk stopped before the end record's count: entries are missing.
    bool Complete() const { return complete_; }
    void MarkIncomplete() { complete_ = false; }
    // Where the central directory starts (no entry's data may reach it), and
    // the bytes in front of the archive proper; set by the listing.
    int64_t DirectoryStart = INT64_MAX;
    int64_t FileSize = INT64_MAX;
    int64_t Prefix = 0;
    // Gives every entry the DataLimit of its place in the file.
    void SetDataLimits();

private:
    struct Slot {
        size_t NameAt;
        EntryFacts Facts;
    };
    bool complete_ = true;
    char* names_ = nullptr;
    size_t namesUsed_ = 0;
    size_t namesRoom_ = 0;
    Slot* slots_ = nullptr;
    size_t count_ = 0;
    size_t slotsRoom_ = 0;
};

// Makes destination and extracts every entry of the archive below it. A
// destination without its trailing separator names the folder all the same.
// Reports nothing.
void ExtractAll(const char* archivePath, const char* destination);

// A destination as the drivers use it: with its trailing separator (added
// when missing, so that entries go inside the folder rather than beside it).
// Empty stays empty (the current folder), as does a Windows drive ("C:").
class DestinationFolder {
public:
    explicit DestinationFolder(const char* destination);
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;
    const char* Path() const { return path_; }

private:
    const char* path_;
    char copy_[packdefs::MaxPathChars + 1];
};

// Why an entry was not written: an ExtractResult, or one of these.
constexpr int EntryUnsafeName = 100;     // a name that must not be written (see JudgeEntryName), or a link leading out
constexpr int EntryFolderFailed = 101;   // a folder entry whose folder could not be made
constexpr int EntryOverlapping = 102;    // entries share their data: nothing of the archive is written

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
// Its first steps: report reset, destination made, the archive listed; false
// (with the report saying why) when its entries overlap and nothing may be written.
bool ListForExtraction(const char* archivePath, const char* destination, EntryList& list, ExtractReport& report);
// The same two over the caller's hold of an archive (a region of a file, such
// as a package inside a program), which must outlive them; the hold is taken
// for an archive as it is, without recognition.
void ExtractAllReported(const platform::HeldFile& held, const char* destination, ExtractReport& report);
bool ListForExtraction(const platform::HeldFile& held, const char* destination, EntryList& list, ExtractReport& report);
// Counts a failed entry in the report; the first one is named with its reason.
void NoteEntryFailure(ExtractReport& report, const char* name, int reason, int systemError);

// Appends every entry of the archive; nothing when it is not recognised.
void ListArchiveEntries(const char* archivePath, EntryList& list);
// The same for an archive with anything in front (a program, say), without
// the recognition of IsArchiveFile, for tools that read any archive.
void ListEntries(const char* archivePath, EntryList& list);
void ListEntries(const platform::HeldFile& held, EntryList& list);

// The first entry, in list order, whose data overlaps another entry's data
// or reaches into the central directory; list.size() when there is none.
// Such archives are built to expand without limit from little data: nothing
// of them is written.
size_t FindOverlap(const EntryList& list);
constexpr const char* OverlapText = "overlapping entries: possible zip bomb";

// The engine's view of an entry's central record: sizes, CRC, and on POSIX
// the permission bits of an entry made on Unix.
unzip::CentralRecord CentralRecordOf(const EntryFacts& facts);
// A symbolic link entry made on Unix (on POSIX only: Windows writes it as a file).
bool IsLinkEntry(const EntryFacts& facts);

// One listed entry below destination (which ends with the separator), under
// JoinEntryPath's rules: a folder entry is made, a file entry written by the
// engine with its central record; on POSIX an entry made on Unix keeps its
// permission bits, and a symbolic link entry becomes a link when its target
// stays inside destination. nullptr when done, else why not, in words.
const char* ExtractListedEntry(const char* archivePath, const char* destination, const EntryItem& item,
                               uint16_t progressWindow, int16_t progressCommand);
struct KnownFolder;  // launcher/entry_path.h
// The same, also giving why not as a reason code (see ExtractReport) and the
// system's error code behind a failed write (0 when none). known: the calling
// thread's folder found real by its earlier entries (JoinEntryPath). held:
// the caller's hold of the archive, read instead of opening archivePath.
// told (with held): the caller's progress and stop instead of the window;
// outcome: what the engine made of the entry, its CRC and size too.
const char* ExtractListedEntry(const char* archivePath, const char* destination, const EntryItem& item,
                               uint16_t progressWindow, int16_t progressCommand, int& reason, int& systemError,
                               KnownFolder* known = nullptr, const platform::HeldFile* held = nullptr,
                               const unzip::Progress* told = nullptr, unzip::Outcome* outcome = nullptr);
// Makes the folder (path ends with the separator) and every missing one above it.
void ForceFolder(const char* path);
bool FolderExists(const char* path);
// True when a component of name (split at the separator) is exactly "..":
// such entries are never extracted.
bool HasDotDotComponent(const char* name);

}  // namespace unzipall
