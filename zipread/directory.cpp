// The central-directory walk: find the end record from the back of the file,
// load the directory (or a sliding 64000-byte window over a very large one)
// and deliver one central header per call into the caller's search record.
#include <cstring>
#include <cstdint>
#include <new>
#include <utility>

#include "zipread/zipread.h"

namespace zipread {

using packdefs::EntrySearchRec;

namespace {

constexpr int32_t kEndBlock = 4096;        // bytes read per step of the end-record search
constexpr int32_t kEndRecordSize = 22;
constexpr int32_t kCentralHeaderSize = 46;
constexpr int32_t kWindowSize = 64000;     // DirSize exactly this: window mode
constexpr uint32_t kEndSig = 0x06054B50u;
constexpr uint32_t kCentralSig = 0x02014B50u;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

// In window mode the open archive's file record lives behind the spare byte
// of the directory buffer, aligned as the record needs.
constexpr size_t kFileRecOffset =
    (kWindowSize + 1 + alignof(platform::FileRec) - 1) / alignof(platform::FileRec) * alignof(platform::FileRec);

bool WindowMode(const EntrySearchRec& rec) { return rec.DirSize == kWindowSize; }

platform::FileRec& WindowFile(const EntrySearchRec& rec)
{
    return *std::launder(reinterpret_cast<platform::FileRec*>(rec.DirBuffer + kFileRecOffset));
}

// Closes the archive on every way out of FindFirstEntry, also when the size
// query or an allocation raises, unless window mode has taken the file over.
struct OpenArchive {
    platform::FileRec File;
    ~OpenArchive()
    {
        if (File.Handle != -1) {
            platform::CloseFile(File);
            platform::IoResult();
        }
    }
};

// Position of the end record, -1 when there is none or reading failed.
int64_t FindEndRecord(platform::FileRec& file, int64_t fileSize, uint32_t& dirOffset)
{
    int32_t blockSize = fileSize > kEndBlock ? kEndBlock : static_cast<int32_t>(fileSize);
    int64_t blockStart = fileSize - blockSize;
    uint8_t* block = new uint8_t[blockSize + 1];
    int64_t found = -1;
    for (;;) {
        platform::SeekFile(file, static_cast<int32_t>(blockStart));
        if (platform::IoResult() != 0) break;
        int32_t got = platform::ReadBlock(file, block, blockSize);
        if (platform::IoResult() != 0 || got < blockSize) break;
        bool lastBlock = blockStart == 0;
        for (int32_t at = blockSize - kEndRecordSize; at >= 0; --at) {
            if (Get32(block + at) == kEndSig) {
                found = blockStart + at;
                dirOffset = Get32(block + at + 16);
                break;
            }
        }
        if (found >= 0 || lastBlock) break;
        // Blocks overlap by the end record's size, so every position is scanned.
        blockStart -= blockSize - kEndRecordSize;
        if (blockStart < 0) blockStart = 0;
    }
    delete[] block;
    return found;
}

}  // namespace

int32_t FindFirstEntry(const char* path, EntrySearchRec& rec)
{
    rec.DirBuffer = nullptr;
    OpenArchive archive;
    platform::SetFileMode(0);
    platform::AssignFile(archive.File, path);
    platform::OpenForReading(archive.File);
    if (platform::IoResult() != 0) return -1;

    int64_t fileSize = platform::FileSizeOf(archive.File);
    // Positions in the archive are signed 32-bit; a larger file cannot be walked.
    if (fileSize == 0 || fileSize > INT32_MAX) return -1;

    uint32_t dirOffset = 0;
    int64_t endPos = FindEndRecord(archive.File, fileSize, dirOffset);
    if (endPos < 0) return -1;
    rec.DirPos = 0;
    if (endPos < kCentralHeaderSize) return -2;

    // The end record's signature is loaded too, so the walk meets it where the directory stops.
    int64_t span = endPos - static_cast<int64_t>(dirOffset) + 4;
    if (span < 0) return 1;  // the directory would start behind its own end record
    bool window = span >= kWindowSize;
    rec.DirSize = static_cast<uint16_t>(window ? kWindowSize : span);
    size_t bytes = window ? kFileRecOffset + sizeof(platform::FileRec) : size_t(rec.DirSize) + 1;
    // Zero-filled, so bytes a short read leaves untouched never look like a header.
    uint8_t* buffer = new uint8_t[bytes]();

    platform::SeekFile(archive.File, static_cast<int32_t>(dirOffset));
    if (platform::IoResult() != 0) {
        delete[] buffer;
        return -1;
    }
    platform::ReadBlock(archive.File, buffer, rec.DirSize);
    if (platform::IoResult() != 0) {
        delete[] buffer;
        return -1;
    }
    rec.DirBuffer = buffer;
    if (window) {
        new (buffer + kFileRecOffset) platform::FileRec(std::move(archive.File));
        archive.File.Handle = -1;
    }

    int32_t result = ReadDirEntry(rec);
    if (result != 0) CloseEntrySearch(rec);
    return result;
}

int32_t FindNextEntry(EntrySearchRec& rec)
{
    if (!rec.DirBuffer) return -2;
    int32_t result = ReadDirEntry(rec);
    if (result != 0) CloseEntrySearch(rec);
    return result;
}

void CloseEntrySearch(EntrySearchRec& rec)
{
    if (!rec.DirBuffer) return;
    if (WindowMode(rec)) {
        platform::FileRec& file = WindowFile(rec);
        platform::CloseFile(file);
        platform::IoResult();
        file.~FileRec();
    }
    delete[] rec.DirBuffer;
    rec.DirBuffer = nullptr;
}

int32_t ReadDirEntry(EntrySearchRec& rec)
{
    uint8_t* buf = rec.DirBuffer;
    auto remaining = [&] { return int32_t(rec.DirSize) - int32_t(rec.DirPos); };
    auto entrySize = [&](const uint8_t* h) {
        return kCentralHeaderSize + int32_t(Get16(h + 28)) + Get16(h + 30) + Get16(h + 32);
    };

    if (WindowMode(rec)) {
        int32_t r = remaining();
        if (r < kCentralHeaderSize || entrySize(buf + rec.DirPos) > r) {
            std::memmove(buf, buf + rec.DirPos, static_cast<size_t>(r));
            int32_t got = platform::ReadBlock(WindowFile(rec), buf + r, rec.DirPos);
            if (platform::IoResult() != 0) return 1;
            // Past the end of the file nothing may be walked twice: clear what the read did not fill.
            std::memset(buf + r + got, 0, static_cast<size_t>(rec.DirPos - got));
            rec.DirPos = 0;
        }
    }

    int32_t r = remaining();
    const uint8_t* h = buf + rec.DirPos;
    if (r >= 4 && Get32(h) == kEndSig) return 1;
    if (r < kCentralHeaderSize || entrySize(h) > r) return 1;
    if (Get32(h) != kCentralSig) return 1;

    rec.GpFlags = Get16(h + 8);
    rec.CompMethod = Get16(h + 10);
    rec.DosDateTime = Get32(h + 12);
    rec.Crc = Get32(h + 16);
    rec.CompressedSize = Get32(h + 20);
    rec.UncompressedSize = Get32(h + 24);
    rec.DosAttr = h[5] == 0 ? h[38] : 0;  // host system 0: MS-DOS attributes
    rec.LocalHeaderPos = static_cast<int32_t>(Get32(h + 42));

    // The name ends at its first NUL or at the engine's path limit.
    size_t n = Get16(h + 28);
    if (n > static_cast<size_t>(packdefs::MaxPathChars)) n = packdefs::MaxPathChars;
    const void* nul = std::memchr(h + kCentralHeaderSize, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (h + kCentralHeaderSize));
    std::memcpy(rec.EntryName, h + kCentralHeaderSize, n);
    rec.EntryName[n] = '\0';
    for (size_t i = 0; i < n; ++i)
        if (rec.EntryName[i] == '/') rec.EntryName[i] = platform::PathSep;

    rec.DirPos = static_cast<uint16_t>(rec.DirPos + entrySize(h));
    return 0;
}

}  // namespace zipread
