// The extract-all driver: list the archive, then make each folder entry and
// have the engine write each file entry, in directory order, reporting nothing.
#include "launcher/unzipall.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "launcher/entry_path.h"
#include "packdefs/zip_format.h"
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

}  // namespace

void NoteEntryFailure(ExtractReport& report, const char* name, int reason, int systemError)
{
    if (report.Failed++ != 0) return;
    size_t length = std::strlen(name);
    if (length >= sizeof report.FirstFailedName) length = sizeof report.FirstFailedName - 1;
    std::memcpy(report.FirstFailedName, name, length);
    report.FirstFailedName[length] = '\0';
    report.FirstReason = reason;
    report.FirstSystemError = systemError;
}

namespace {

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

}  // namespace

EntryList::~EntryList()
{
    delete[] names_;
    delete[] slots_;
}

void EntryList::Add(const char* name, int64_t localHeaderPos)
{
    EntryFacts facts = {};
    facts.LocalHeaderPos = localHeaderPos;
    Add(name, facts);
}

void EntryList::Reserve(size_t entries, size_t nameBytes)
{
    Grow(names_, namesUsed_, namesRoom_, nameBytes);
    Grow(slots_, count_, slotsRoom_, entries);
}

void EntryList::Add(const char* name, const EntryFacts& facts)
{
    size_t size = std::strlen(name) + 1;
    Grow(names_, namesUsed_, namesRoom_, namesUsed_ + size);
    Grow(slots_, count_, slotsRoom_, count_ + 1);
    std::memcpy(names_ + namesUsed_, name, size);
    slots_[count_] = {namesUsed_, facts};
    namesUsed_ += size;
    ++count_;
}

EntryFacts FactsOf(const packdefs::EntrySearchRec& rec)
{
    // Sizes past what any file holds stay past it, without overflowing the
    // position arithmetic: the engine refuses them.
    auto size = [](uint64_t v) {
        return static_cast<int64_t>(v > packdefs::LargestEntrySize ? packdefs::LargestEntrySize + 1 : v);
    };
    return {rec.LocalHeaderPos64, rec.Crc, size(rec.CompressedSize64), size(rec.UncompressedSize64),
            rec.CompMethod, rec.GpFlags, rec.HostSystem, rec.ExternalAttr, rec.DosDateTime, rec.CompressedSize64,
            rec.UncompressedSize64, rec.RawNameLength, rec.RawNameCrc, 0, rec.Zip64Missing};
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
    ListEntries(archivePath, list);
}

void ListEntries(const platform::HeldFile& held, EntryList& list)
{
    SearchGuard search;
    packdefs::EntrySearchRec& rec = search.Rec;
    std::memset(&rec, 0, sizeof rec);
    int32_t result = zipread::FindFirstEntry(held, rec);
    zipread::ArchiveLayout layout;
    if (result == zipread::WalkEntry && zipread::GetArchiveLayout(rec, layout)) {
        list.DirectoryStart = layout.DirectoryStart;
        list.FileSize = layout.FileSize;
        list.Prefix = layout.Prefix;
        // No central record is shorter than its fixed part, and names are
        // seldom longer than their records: room for every entry at once, so
        // that the list is not copied as it doubles (room never reached is
        // never touched). Capped, for a directory that only claims to be huge.
        constexpr int64_t kReserveBytes = 4 << 20;
        int64_t span = layout.FileSize - layout.DirectoryStart;
        if (span > 0) {
            uint32_t bytes = static_cast<uint32_t>(span < kReserveBytes ? span : kReserveBytes);
            list.Reserve(bytes / zipformat::CentralHeaderLen + 1, bytes);
        }
    }
    for (; result == zipread::WalkEntry; result = zipread::FindNextEntry(rec)) list.Add(rec.EntryName, FactsOf(rec));
    if (result == zipread::WalkBroken || result == zipread::WalkTooLarge || result == zipread::WalkEncrypted)
        list.MarkIncomplete();
    list.SetDataLimits();
}

void ListEntries(const char* archivePath, EntryList& list)
{
    platform::SetFileMode(0);
    platform::HeldFile held(archivePath);
    ListEntries(held, list);
}

namespace {

struct HeaderAt {
    int64_t Pos;
    size_t Index;
};

int ByPosition(const void* a, const void* b)
{
    int64_t x = static_cast<const HeaderAt*>(a)->Pos, y = static_cast<const HeaderAt*>(b)->Pos;
    return x < y ? -1 : x > y;
}

}  // namespace

void EntryList::SetDataLimits()
{
    if (count_ == 0) return;
    // Entries in file order: each may read up to the next header that starts
    // later, or the directory. A header beyond the directory (damage the
    // engine meets) lends its place to none. (qsort: the launcher keeps to
    // its size, and one more instantiation of std::sort costs more.)
    std::unique_ptr<HeaderAt[]> order(new HeaderAt[count_]);
    for (size_t i = 0; i < count_; ++i) order[i] = {slots_[i].Facts.LocalHeaderPos, i};
    bool inOrder = true;  // as nearly every writer lays them out
    for (size_t i = 1; i < count_ && inOrder; ++i) inOrder = order[i - 1].Pos <= order[i].Pos;
    if (!inOrder) std::qsort(order.get(), count_, sizeof(HeaderAt), ByPosition);
    int64_t limit = DirectoryStart == INT64_MAX ? 0 : DirectoryStart;
    for (size_t k = count_; k > 0;) {
        size_t first = k - 1;
        int64_t at = order[first].Pos;
        while (first > 0 && order[first - 1].Pos == at) --first;
        for (size_t j = first; j < k; ++j) slots_[order[j].Index].Facts.DataLimit = limit;
        if (limit == 0 || at < limit) limit = at;
        k = first;
    }
}

size_t FindOverlap(const EntryList& list)
{
    struct Span {
        int64_t Start, End;
        size_t Index;
    };
    size_t n = list.size();
    if (n == 0) return 0;
    std::unique_ptr<Span[]> spans(new Span[n]);
    for (size_t i = 0; i < n; ++i) {
        const EntryFacts& f = list[i].Facts;
        // The least an entry can take: a local header without name or extra
        // field, and its data. Entries of a sound archive never share a byte.
        spans[i] = {f.LocalHeaderPos, f.LocalHeaderPos + zipformat::LocalHeaderLen + f.CompressedSize, i};
    }
    std::sort(spans.get(), spans.get() + n, [](const Span& a, const Span& b) {
        return a.Start != b.Start ? a.Start < b.Start : a.Index < b.Index;
    });
    size_t first = n;
    int64_t reached = INT64_MIN;
    size_t reachedBy = n;
    for (size_t i = 0; i < n; ++i) {
        // A header beyond the end of the file shares nothing, nor does an
        // entry whose ZIP64 field is missing: the engine refuses that entry alone.
        if (spans[i].Start < 0 || spans[i].Start >= list.FileSize || list[spans[i].Index].Facts.Zip64Missing) continue;
        if (spans[i].Start < reached) first = std::min(first, std::max(spans[i].Index, reachedBy));
        if (spans[i].End > list.DirectoryStart) first = std::min(first, spans[i].Index);
        if (spans[i].End > reached) {
            reached = spans[i].End;
            reachedBy = spans[i].Index;
        }
    }
    return first;
}

bool IsLinkEntry(const EntryFacts& facts)
{
    return !NativeWindowsRules && facts.HostSystem == zipformat::HostUnix &&
           ((facts.ExternalAttr >> 16) & 0170000) == 0120000;
}

unzip::CentralRecord CentralRecordOf(const EntryFacts& facts)
{
    unzip::CentralRecord central;
    central.Crc = facts.Crc;
    central.CompressedSize = facts.CompressedSize;
    central.UncompressedSize = facts.UncompressedSize;
    central.Method = facts.Method;
    central.NameLength = facts.RawNameLength;
    central.NameCrc = facts.RawNameCrc;
    central.DataLimit = facts.DataLimit;
    central.Zip64Missing = facts.Zip64Missing;
    uint32_t mode = facts.ExternalAttr >> 16;
    bool regular = (mode & 0170000) == 0100000 || (mode & 0170000) == 0;
    if (!NativeWindowsRules && facts.HostSystem == zipformat::HostUnix && regular) central.UnixMode = mode & 0777;
    return central;
}

namespace {

constexpr size_t kLongestLinkTarget = 1023;

// True when target, taken relative to the folder of name (a path below the
// destination), names something inside the destination. The folders up to
// the link are real ones (JoinEntryPath saw to it), so leading ".." parts are
// counted against them; a ".." after a name could climb out of a folder that
// is itself a link, so it is refused.
bool LinkStaysInside(const char* name, const char* target)
{
    if (target[0] == '/' || target[0] == '\\' || target[0] == '\0') return false;
    // The link's own folder depth counts real folders only: "." and empty
    // parts of its name ("./a", "x//a") lead nowhere.
    long depth = -1;
    for (const char* start = name;;) {
        const char* end = std::strchr(start, kSep);
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (!(length == 0 || (length == 1 && start[0] == '.'))) ++depth;
        if (!end) break;
        start = end + 1;
    }
    if (depth < 0) return false;  // a name of no real part names no place
    bool descended = false;
    for (const char* start = target;;) {
        const char* end = std::strchr(start, '/');
        size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
        if (length == 2 && start[0] == '.' && start[1] == '.') {
            if (descended || --depth < 0) return false;
        } else if (!(length == 0 || (length == 1 && start[0] == '.'))) {
            descended = true;
        }
        if (!end) return true;
        start = end + 1;
    }
}

// The engine has written the link's target text into the file at output;
// it becomes the link itself, or goes.
const char* MakeLinkFromFile(const char* name, const char* output)
{
    char target[kLongestLinkTarget + 1];
    platform::FileRec file;
    platform::AssignFile(file, output);
    platform::OpenForReading(file);
    int32_t got = 0;
    if (platform::IoResult() == 0) {
        got = platform::ReadBlock(file, target, static_cast<int32_t>(sizeof target));
        platform::IoResult();
        platform::CloseFile(file);
        platform::IoResult();
    }
    platform::DeleteFile(output);
    if (got <= 0 || static_cast<size_t>(got) > kLongestLinkTarget) return "skipped: the link's target is empty or too long";
    target[got] = '\0';
    if (std::strlen(target) != static_cast<size_t>(got) || !LinkStaysInside(name, target))
        return "skipped: a symbolic link that leads outside the destination";
    return platform::MakeSymbolicLink(target, output) == 0 ? nullptr : "cannot make the symbolic link";
}

}  // namespace

const char* ExtractListedEntry(const char* archivePath, const char* destination, const EntryItem& item,
                               uint16_t progressWindow, int16_t progressCommand, int& reason, int& systemError,
                               KnownFolder* known, const platform::HeldFile* held, const unzip::Progress* told,
                               unzip::Outcome* outcome)
{
    reason = packdefs::ExtractOk;
    systemError = 0;
    char output[packdefs::MaxPathChars + 1];
    platform::ClearIoFailure();
    if (const char* why = JoinEntryPath(destination, item.Name, output, known)) {
        if (JudgeEntryName(item.Name, NativeWindowsRules) == nullptr &&
            std::strlen(destination) + std::strlen(item.Name) > static_cast<size_t>(packdefs::MaxPathChars)) {
            // Refused before the system is asked, which would have said this.
            reason = packdefs::ExtractWriteFailed;
            systemError = platform::ErrorFilenameTooLong;
        } else {
            reason = EntryUnsafeName;
        }
        return why;
    }
    size_t length = std::strlen(output);
    if (length > 0 && output[length - 1] == kSep) {
        ForceFolder(output);
        if (FolderExists(output)) return nullptr;
        reason = EntryFolderFailed;
        return "cannot make the folder";
    }
    unzip::CentralRecord central = CentralRecordOf(item.Facts);
    int result;
    if (told && held) {
        unzip::FileSink sink(output, 0);
        unzip::Outcome o = unzip::ExtractToSink(unzip::SourceOf(*held), central, item.LocalHeaderPos, sink, *told);
        if (outcome) *outcome = o;
        result = o.Result;
    } else {
        result = held ? unzip::ExtractHeldEntry(*held, output, 0, item.LocalHeaderPos, central, progressWindow,
                                                progressCommand)
                      : unzip::ExtractEntryWithSizes(archivePath, output, 0, item.LocalHeaderPos, central,
                                                     progressWindow, progressCommand);
        if (outcome) outcome->Result = result;
    }
    if (result != packdefs::ExtractOk) {
        reason = result;
        if (result == packdefs::ExtractWriteFailed) systemError = platform::LastIoFailure();
        return packdefs::ExtractResultText(result);
    }
    if (!IsLinkEntry(item.Facts)) return nullptr;
    const char* why = MakeLinkFromFile(item.Name, output);
    if (why != nullptr) reason = EntryUnsafeName;
    return why;
}

const char* ExtractListedEntry(const char* archivePath, const char* destination, const EntryItem& item,
                               uint16_t progressWindow, int16_t progressCommand)
{
    int reason, systemError;
    return ExtractListedEntry(archivePath, destination, item, progressWindow, progressCommand, reason, systemError);
}

DestinationFolder::DestinationFolder(const char* destination) : path_(destination)
{
    size_t length = std::strlen(destination);
    if (length == 0 || length >= static_cast<size_t>(packdefs::MaxPathChars)) return;
    char last = destination[length - 1];
    if (last == kSep || (kSep == '\\' && (last == '/' || last == ':'))) return;
    std::memcpy(copy_, destination, length);
    copy_[length] = kSep;
    copy_[length + 1] = '\0';
    path_ = copy_;
}

void ExtractAll(const char* archivePath, const char* destination)
{
    ExtractReport ignored;
    ExtractAllReported(archivePath, destination, ignored);
}

namespace {

// ListForExtraction's judgement of the entries listed.
bool Judged(const char* destination, EntryList& list, ExtractReport& report)
{
    report = ExtractReport();
    ForceFolder(destination);
    report.Entries = list.size();
    report.Complete = list.Complete();
    // An archive built to expand without limit is not begun at all.
    size_t overlap = FindOverlap(list);
    if (overlap != list.size()) {
        NoteEntryFailure(report, list[overlap].Name, EntryOverlapping, 0);
        report.Failed = list.size();
        return false;
    }
    return true;
}

// ExtractAllReported's entries once listed, one after another.
void RunListed(const char* archivePath, const platform::HeldFile& held, const char* destination, const EntryList& list,
               ExtractReport& report)
{
    KnownFolder known;
    for (size_t i = 0; i < list.size(); ++i) {
        int reason, systemError;
        if (ExtractListedEntry(archivePath, destination, list[i], 0, 0, reason, systemError, &known, &held))
            NoteEntryFailure(report, list[i].Name, reason, systemError);
    }
}

}  // namespace

bool ListForExtraction(const char* archivePath, const char* destination, EntryList& list, ExtractReport& report)
{
    ListArchiveEntries(archivePath, list);
    return Judged(destination, list, report);
}

bool ListForExtraction(const platform::HeldFile& held, const char* destination, EntryList& list, ExtractReport& report)
{
    ListEntries(held, list);
    return Judged(destination, list, report);
}

void ExtractAllReported(const char* archivePath, const char* destinationGiven, ExtractReport& report)
{
    DestinationFolder folder(destinationGiven);
    // One handle of this caller's own serves every entry's job, and an engine
    // state of its own runs them: other threads may run other archives.
    platform::HeldFile held(archivePath);
    unzip::OwnEngineState engine;
    EntryList list;
    if (ListForExtraction(archivePath, folder.Path(), list, report))
        RunListed(archivePath, held, folder.Path(), list, report);
}

void ExtractAllReported(const platform::HeldFile& held, const char* destinationGiven, ExtractReport& report)
{
    DestinationFolder folder(destinationGiven);
    unzip::OwnEngineState engine;
    EntryList list;
    if (ListForExtraction(held, folder.Path(), list, report)) RunListed("", held, folder.Path(), list, report);
}

}  // namespace unzipall
