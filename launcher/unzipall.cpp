// The extract-all driver: list the archive, then make each folder entry and
// have the engine write each file entry, in directory order, reporting nothing.
#include "launcher/unzipall.h"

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

bool IsLinkEntry(const packdefs::ArchiveEntry& entry)
{
    return !NativeWindowsRules && entry.HostSystem == zipformat::HostUnix &&
           ((entry.ExternalAttr >> 16) & 0170000) == 0120000;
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

const char* ExtractListedEntry(const char* archivePath, const char* destination, const packdefs::ArchiveEntry& entry,
                               uint16_t progressWindow, int16_t progressCommand, int& reason, int& systemError,
                               KnownFolder* known, const platform::HeldFile* held, const unzip::Progress* told,
                               unzip::Outcome* outcome)
{
    reason = packdefs::ExtractOk;
    systemError = 0;
    char output[packdefs::MaxPathChars + 1];
    platform::ClearIoFailure();
    if (const char* why = JoinEntryPath(destination, entry.Name, output, known)) {
        if (JudgeEntryName(entry.Name, NativeWindowsRules) == nullptr &&
            std::strlen(destination) + std::strlen(entry.Name) > static_cast<size_t>(packdefs::MaxPathChars)) {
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
    int result;
    if (told && held) {
        unzip::FileSink sink(output, 0);
        unzip::Outcome o = unzip::ExtractToSink(*held, entry, sink, *told);
        if (outcome) *outcome = o;
        result = o.Result;
    } else {
        result = held ? unzip::ExtractHeldEntry(*held, output, 0, entry, progressWindow, progressCommand)
                      : unzip::ExtractEntryWithSizes(archivePath, output, 0, entry, progressWindow,
                                                     progressCommand);
        if (outcome) outcome->Result = result;
    }
    if (result != packdefs::ExtractOk) {
        reason = result;
        if (result == packdefs::ExtractWriteFailed) systemError = platform::LastIoFailure();
        return packdefs::ExtractResultText(result);
    }
    if (!IsLinkEntry(entry)) return nullptr;
    const char* why = MakeLinkFromFile(entry.Name, output);
    if (why != nullptr) reason = EntryUnsafeName;
    return why;
}

const char* ExtractListedEntry(const char* archivePath, const char* destination, const packdefs::ArchiveEntry& entry,
                               uint16_t progressWindow, int16_t progressCommand)
{
    int reason, systemError;
    return ExtractListedEntry(archivePath, destination, entry, progressWindow, progressCommand, reason, systemError);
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
bool Judged(const char* destination, const zipread::Archive& archive, ExtractReport& report)
{
    report = ExtractReport();
    ForceFolder(destination);
    report.Entries = archive.size();
    report.Complete = archive.Complete();
    // An archive built to expand without limit is not begun at all.
    size_t overlap = archive.FindOverlap();
    if (overlap != archive.size()) {
        NoteEntryFailure(report, archive[overlap].Name, EntryOverlapping, 0);
        report.Failed = archive.size();
        return false;
    }
    return true;
}

// ExtractAllReported's entries once listed, one after another.
void RunListed(const zipread::Archive& archive, const char* destination, ExtractReport& report)
{
    KnownFolder known;
    for (size_t i = 0; i < archive.size(); ++i) {
        int reason, systemError;
        if (ExtractListedEntry("", destination, archive[i], 0, 0, reason, systemError, &known, &archive.Source()))
            NoteEntryFailure(report, archive[i].Name, reason, systemError);
    }
}

}  // namespace

bool ListForExtraction(const char* archivePath, const char* destination, zipread::Archive& archive,
                       ExtractReport& report)
{
    if (zipread::IsArchiveFile(archivePath)) archive.Open(archivePath);
    return Judged(destination, archive, report);
}

bool ListForExtraction(const platform::HeldFile& held, const char* destination, zipread::Archive& archive,
                       ExtractReport& report)
{
    archive.Open(held);
    return Judged(destination, archive, report);
}

void ExtractAllReported(const char* archivePath, const char* destinationGiven, ExtractReport& report)
{
    DestinationFolder folder(destinationGiven);
    // One handle of this caller's own (the archive's) serves every entry's
    // job, and an engine state of its own runs them: other threads may run
    // other archives.
    unzip::OwnEngineState engine;
    zipread::Archive archive;
    if (ListForExtraction(archivePath, folder.Path(), archive, report)) RunListed(archive, folder.Path(), report);
}

void ExtractAllReported(const platform::HeldFile& held, const char* destinationGiven, ExtractReport& report)
{
    DestinationFolder folder(destinationGiven);
    unzip::OwnEngineState engine;
    zipread::Archive archive;
    if (ListForExtraction(held, folder.Path(), archive, report)) RunListed(archive, folder.Path(), report);
}

}  // namespace unzipall
