// The extract-all driver: list the archive, then make each folder entry and
// have the engine write each file entry, in directory order, reporting nothing.
#include "launcher/unzipall.h"

#include <cstring>

#include "platform/platform.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

namespace unzipall {

namespace {

constexpr char kSep = platform::PathSep;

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
    extract::KnownFolder known;
    for (size_t i = 0; i < archive.size(); ++i) {
        int reason, systemError;
        if (extract::ExtractListedEntry("", destination, archive[i], 0, 0, reason, systemError, &known, &archive.Source()))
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
