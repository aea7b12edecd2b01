// Is this file a ZIP archive? A look at its first bytes, and for a
// self-extracting MS-DOS stub, at the bytes where the stub's image ends.
#include <cstring>

#include "packdefs/zip_format.h"
#include "zipread/zipread.h"

namespace zipread {

namespace {

bool LocalSigAt(const uint8_t* p) { return zipformat::Get32(p) == zipformat::LocalHeaderSig; }

uint16_t Get16(const uint8_t* p) { return zipformat::Cursor(p, 2).U16(); }

}  // namespace

int32_t ChangeToFolder(const char* path) { return platform::SetCurrentFolder(path); }

bool ArchiveFollowsStub(uint8_t (&header)[10], platform::FileRec& file)
{
    int32_t lastPageBytes = Get16(header + 2);
    int32_t pages = Get16(header + 4);
    int32_t imageLength = lastPageBytes == 0 ? pages * 512 : (pages - 1) * 512 + lastPageBytes;

    platform::SeekFile(file, imageLength);
    if (platform::IoResult() != 0) return false;
    int32_t got = platform::ReadBlock(file, header, sizeof header);
    if (platform::IoResult() != 0) return false;
    if (got < 4 || imageLength <= 0) return false;
    // The archive may start at the end of the image or one byte after it.
    if (LocalSigAt(header)) return true;
    return got >= 5 && LocalSigAt(header + 1);
}

bool IsArchiveFile(const char* path)
{
    platform::SetFileMode(0);
    if (!std::strchr(path, '.')) return false;

    char copy[packdefs::MaxPathChars + 1];
    size_t len = std::strlen(path);
    if (len > static_cast<size_t>(packdefs::MaxPathChars)) return false;  // the engine cannot use it either
    std::memcpy(copy, path, len + 1);
    if (len > 0 && copy[len - 1] == platform::PathSep) copy[len - 1] = '\0';

    // A folder is told from a file by its attributes: entering it would change
    // the current folder of the whole process, under every other thread.
    uint32_t attributes = platform::GetFileAttributes(copy);
    if (attributes != platform::InvalidFileAttributes && (attributes & platform::AttrDirectory)) return false;

    platform::FileRec file;
    platform::AssignFile(file, copy);
    platform::OpenForReading(file);
    if (platform::IoResult() != 0) return false;

    // Zeroed: a short read must leave nothing undefined for the stub test to look at.
    uint8_t header[10] = {};
    bool result = false;
    int32_t got = platform::ReadBlock(file, header, sizeof header);
    if (platform::IoResult() == 0) {
        if (got == 10 && LocalSigAt(header))
            result = true;
        else if (got > 2 && header[0] == 'M' && header[1] == 'Z')
            result = ArchiveFollowsStub(header, file);
    }
    platform::CloseFile(file);
    platform::IoResult();
    return result;
}

}  // namespace zipread
