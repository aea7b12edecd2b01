// The extract-all driver: list the archive, then make each folder entry and
// have the engine write each file entry, in directory order, reporting nothing.
#include "launcher/unzipall.h"

#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

namespace unzipall {

namespace {

constexpr char kSep = platform::PathSep;
// What ForceFolder never makes: on Windows a drive such as "C:" (and relative
// names of one or two characters); on POSIX only the root, which plays the drive's part.
constexpr size_t kShortestFolder = kSep == '\\' ? 3 : 1;

// Ends the search also when appending to the list raises.
struct SearchGuard {
    packdefs::EntrySearchRec Rec;
    ~SearchGuard() { zipread::CloseEntrySearch(Rec); }
};

bool IsFolderSeparator(char c) { return c == kSep || (kSep == '\\' && c == ':'); }

// Moves the first used items of block into a new one with room for at least
// needed, doubling as it grows.
template <typename T>
void Grow(T*& block, size_t used, size_t& room, size_t needed)
{
    if (needed <= room) return;
    size_t larger = room < 16 ? 16 : room;
    while (larger < needed) larger *= 2;
    T* grown = new T[larger];
    if (used > 0) std::memcpy(grown, block, used * sizeof(T));
    delete[] block;
    block = grown;
    room = larger;
}

// ForceFolder on path[0..length), which is also terminated there while the
// folder is looked at or made: one copy serves every level of the recursion.
void ForceFolderIn(char* path, size_t length)
{
    if (length == 0) return;
    size_t folder = length - 1;  // the trailing separator, unseen
    if (folder < kShortestFolder) return;
    char removed = path[folder];
    path[folder] = '\0';
    if (!FolderExists(path)) {
        size_t parent = folder;
        while (parent > 0 && !IsFolderSeparator(path[parent - 1])) --parent;
        // parent == folder: the copy still ends with a separator, its own parent.
        if (parent != folder) {
            ForceFolderIn(path, parent);
            platform::MakeFolder(path);  // failures surface when the engine writes below it
        }
    }
    path[folder] = removed;
}

// Counts a failed entry; the first one is named with its reason.
void NoteFailure(ExtractReport& report, const char* name, int reason, int systemError)
{
    if (report.Failed++ != 0) return;
    size_t length = std::strlen(name);
    if (length >= sizeof report.FirstFailedName) length = sizeof report.FirstFailedName - 1;
    std::memcpy(report.FirstFailedName, name, length);
    report.FirstFailedName[length] = '\0';
    report.FirstReason = reason;
    report.FirstSystemError = systemError;
}

// The system's error behind a failed write. The engine refuses a path longer
// than it handles without asking the system, which would have said this.
int SystemErrorOf(int result, const char* outputPath)
{
    if (result != packdefs::ExtractWriteFailed) return 0;
    int error = platform::LastIoFailure();
    if (error == 0 && std::strlen(outputPath) > static_cast<size_t>(packdefs::MaxPathChars))
        error = platform::ErrorFilenameTooLong;
    return error;
}

}  // namespace

EntryList::~EntryList()
{
    delete[] names_;
    delete[] slots_;
}

void EntryList::Add(const char* name, int32_t localHeaderPos)
{
    size_t size = std::strlen(name) + 1;
    Grow(names_, namesUsed_, namesRoom_, namesUsed_ + size);
    Grow(slots_, count_, slotsRoom_, count_ + 1);
    std::memcpy(names_ + namesUsed_, name, size);
    slots_[count_] = {namesUsed_, localHeaderPos};
    namesUsed_ += size;
    ++count_;
}

bool HasDotDotComponent(const char* name)
{
    for (const char* start = name;;) {
        const char* end = std::strchr(start, kSep);
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length == 2 && start[0] == '.' && start[1] == '.') return true;
        if (!end) return false;
        start = end + 1;
    }
}

bool FolderExists(const char* path)
{
    uint32_t attr = platform::GetFileAttributes(path);
    return attr != platform::InvalidFileAttributes && (attr & platform::AttrDirectory) != 0;
}

void ForceFolder(const char* path)
{
    size_t length = std::strlen(path);
    std::unique_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), path, length + 1);
    ForceFolderIn(copy.get(), length);
}

void ListArchiveEntries(const char* archivePath, EntryList& list)
{
    if (!zipread::IsArchiveFile(archivePath)) return;
    SearchGuard search;
    packdefs::EntrySearchRec& rec = search.Rec;
    std::memset(&rec, 0, sizeof rec);
    if (zipread::FindFirstEntry(archivePath, rec) == 0) {
        do {
            list.Add(rec.EntryName, rec.LocalHeaderPos);
        } while (zipread::FindNextEntry(rec) == 0);
    }
}

void ExtractAll(const char* archivePath, const char* destination)
{
    ExtractReport ignored;
    ExtractAllReported(archivePath, destination, ignored);
}

void ExtractAllReported(const char* archivePath, const char* destination, ExtractReport& report)
{
    report = ExtractReport();
    EntryList list;
    ForceFolder(destination);
    ListArchiveEntries(archivePath, list);
    report.Entries = list.size();
    report.Complete = list.Complete();
    size_t folderLength = std::strlen(destination);
    for (size_t i = 0; i < list.size(); ++i) {
        const char* name = list[i].Name;
        if (HasDotDotComponent(name)) {
            NoteFailure(report, name, EntryUnsafeName, 0);
            continue;
        }
        size_t nameLength = std::strlen(name);
        std::unique_ptr<char[]> output(new char[folderLength + nameLength + 1]);
        std::memcpy(output.get(), destination, folderLength);
        std::memcpy(output.get() + folderLength, name, nameLength + 1);
        platform::ClearIoFailure();
        if (folderLength + nameLength > 0 && output[folderLength + nameLength - 1] == kSep) {
            ForceFolder(output.get());
            if (!FolderExists(output.get())) NoteFailure(report, name, EntryFolderFailed, 0);
        } else {
            int result = unzip::ExtractEntry(archivePath, output.get(), 0, list[i].LocalHeaderPos, 0, 0);
            if (result != packdefs::ExtractOk) NoteFailure(report, name, result, SystemErrorOf(result, output.get()));
        }
    }
}

}  // namespace unzipall
