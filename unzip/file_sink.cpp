// A file as the engine's sink: created under a temporary name beside its
// path, missing folders made, moved onto the path once whole and good.
#include <cstring>

#include "packdefs/packdefs.h"
#include "unzip/unzip.h"

namespace unzip {

using namespace packdefs;

namespace {

constexpr char kSep = platform::PathSep;

bool IsFolder(const char* path)
{
    uint32_t attr = platform::GetFileAttributes(path);
    return attr != platform::InvalidFileAttributes && (attr & platform::AttrDirectory) != 0;
}

// Makes each missing folder of the path from the top down, naming each by
// the path up to it: the process's current folder plays no part, and a folder
// that another thread makes at the same moment is as good as one made here.
// The walk stops at an empty component (two separators in a row, or a path
// starting with one on Windows) and at a folder that can be neither found nor made.
void MakeFoldersOf(char* work)
{
    char* lastSep = std::strrchr(work, kSep);
    if (!lastSep) return;
    char* p = work;
    if (kSep == '/' && p[0] == kSep) {
        ++p;  // the root, as a drive is on Windows
    } else if (kSep == '\\' && p[0] != '\0' && p[1] == ':') {
        char* afterDrive = std::strchr(p, kSep);
        p = afterDrive ? afterDrive + 1 : lastSep + 1;
    }
    while (p <= lastSep) {
        char* sep = std::strchr(p, kSep);
        if (sep == p) break;
        *sep = '\0';
        bool made = IsFolder(work) || platform::MakeFolder(work) == 0 || IsFolder(work);
        *sep = kSep;
        if (!made) break;
        p = sep + 1;
    }
}

}  // namespace

platform::Sink::Opened FileSink::Open()
{
    const char* outputPath = path_;
    uint16_t attributes = attributes_;
    char work[MaxPathChars + 1];
    size_t len = std::strlen(outputPath);
    bool wantsSep = (attributes & platform::AttrDirectory) && len > 0 && outputPath[len - 1] != kSep;
    if (len + (wantsSep ? 1 : 0) > static_cast<size_t>(MaxPathChars)) return Opened::Failed;
    // On Windows a ":" anywhere but after the drive letter makes a component
    // drive-relative (or names a stream of a file): the relative folder walk
    // below would make folders on that drive, outside the path's own tree.
    // No file's path holds one, so it is refused.
    if (kSep == '\\' && len > 2 && std::strchr(outputPath + 2, ':')) return Opened::Failed;
    std::memcpy(work, outputPath, len + 1);
    if (wantsSep) {
        work[len++] = kSep;
        work[len] = '\0';
    }

    platform::FileRec& out = file_;
    platform::AssignFile(out, work);
    bool folderPath = len > 0 && work[len - 1] == kSep;
    int err = folderPath ? platform::ErrorPathNotFound : (platform::CreateOutputFile(out), platform::IoResult());
    if (err == platform::ErrorPathNotFound || folderPath) {
        MakeFoldersOf(work);
        if (folderPath) return Opened::Done;
        platform::CreateOutputFile(out);
        err = platform::IoResult();
    }
    return err == 0 ? Opened::Ready : Opened::Failed;
}


bool FileSink::Write(const void* data, int32_t n)
{
    int32_t written = platform::WriteBlock(file_, data, n);
    return platform::IoResult() == 0 && written == n;
}

void FileSink::Finish(uint32_t dosDateTime, uint32_t unixMode)
{
    unixMode_ = unixMode;
    if (unixMode != 0) platform::SetPermissions(file_, unixMode);
    platform::SetFileTimeFromDos(file_, dosDateTime);
    platform::CloseFile(file_);
    platform::IoResult();
}

bool FileSink::Close(bool keep)
{
    if (file_.Handle != -1) Finish(0, 0);  // ended before its last byte
    if (keep) {
        // Written whole under its temporary name: only now does it take the path.
        platform::FinishOutputFile(file_, path_);
        if (platform::IoResult() == 0) {
            // Attributes 0 would make the file writable again, undoing the mode's choice.
            if (unixMode_ == 0 || attributes_ != 0) platform::SetFileAttributes(path_, attributes_);
            return true;
        }
    }
    platform::EraseFile(file_);
    platform::IoResult();
    return !keep;
}

}  // namespace unzip
