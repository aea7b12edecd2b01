// The extract-all driver: a whole archive into a folder tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extract/entry_write.h"
#include "extract/folders.h"
#include "packdefs/packdefs.h"
#include "zipread/archive.h"

namespace unzipall {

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
using extract::EntryFolderFailed;
using extract::EntryOverlapping;
using extract::EntryUnsafeName;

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
// Its first steps: report reset, destination made, the archive opened (when
// recognised, IsArchiveFile) and listed; false (with the report saying why)
// when its entries overlap and nothing may be written.
bool ListForExtraction(const char* archivePath, const char* destination, zipread::Archive& archive,
                       ExtractReport& report);
// The same two over the caller's hold of an archive (a region of a file, such
// as a package inside a program), which must outlive them; the hold is taken
// for an archive as it is, without recognition.
void ExtractAllReported(const platform::HeldFile& held, const char* destination, ExtractReport& report);
bool ListForExtraction(const platform::HeldFile& held, const char* destination, zipread::Archive& archive,
                       ExtractReport& report);
// Counts a failed entry in the report; the first one is named with its reason.
void NoteEntryFailure(ExtractReport& report, const char* name, int reason, int systemError);

// Makes the folder (path ends with the separator) and every missing one
// above it; whether a path names a folder: the extraction's own.
using extract::FolderExists;
using extract::ForceFolder;

}  // namespace unzipall
