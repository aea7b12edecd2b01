// The central-directory walk: find the directory from the end record, load it
// (or a sliding 64000-byte window over a very large one) and deliver one
// central header per call into the caller's search record.
#include <cstring>
#include <cstdint>
#include <new>
#include <utility>

#include "packdefs/zip_format.h"
#include "zipread/directory_end.h"
#include "zipread/entry_name.h"
#include "zipread/zipread.h"

namespace zipread {

using packdefs::EntrySearchRec;
using namespace zipformat;

namespace {

constexpr int32_t kWindowSize = 64000;  // DirSize exactly this: window mode

// What a search keeps besides the directory bytes, behind the spare byte of
// the directory buffer, aligned as it needs. In window mode File stays open.
struct SearchState {
    platform::FileRec File;
    int64_t FilePos = 0;         // where the next window refill reads
    DirectoryEnd End;
    uint64_t Walked = 0;
};

size_t StateOffset(uint16_t dirSize)
{
    return (size_t(dirSize) + 1 + alignof(SearchState) - 1) / alignof(SearchState) * alignof(SearchState);
}

bool WindowMode(const EntrySearchRec& rec) { return rec.DirSize == kWindowSize; }

SearchState& State(const EntrySearchRec& rec)
{
    return *std::launder(reinterpret_cast<SearchState*>(rec.DirBuffer + StateOffset(rec.DirSize)));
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

// Fewer entries than the end record promises is damage. Writers of more than
// 65535 entries without ZIP64 let the 16-bit count wrap, so only its low half is held to.
int32_t EndOfWalk(const SearchState& state)
{
    bool short16 = state.Walked < 65536 ? state.Walked < state.End.EntryCount
                                        : (state.Walked & 0xFFFF) != state.End.EntryCount;
    bool shortBy = state.End.Zip64 ? state.Walked < state.End.EntryCount : short16;
    return shortBy ? WalkBroken : WalkEnd;
}

// A header longer than the window (a long comment or extra field): what the
// window holds of it has been read, the rest is skipped in the file.
bool SkipRestOfHeader(EntrySearchRec& rec, size_t total)
{
    SearchState& state = State(rec);
    state.FilePos += static_cast<int64_t>(total) - rec.DirSize;
    if (state.FilePos > LargestPosition) return false;
    platform::SeekFile(state.File, state.FilePos);
    if (platform::IoResult() != 0) return false;
    rec.DirPos = rec.DirSize;  // the window is used up: the next step refills all of it
    return true;
}

}  // namespace

const char* WalkResultText(int32_t result)
{
    switch (result) {
    case WalkEntry: return "ok";
    case WalkEnd: return "end of the central directory";
    case WalkBroken: return "the central directory is damaged: it ends before the entries it promises";
    case WalkNoArchive: return "no end of central directory record found";
    case WalkNoEntries: return "the archive has no entries";
    case WalkTooLarge: return "archive larger than any file can be: not supported";
    case WalkEncrypted: return "the central directory is encrypted, which is not supported";
    default: return "unknown result";
    }
}

namespace {

// FindFirstEntry's walk once the archive is open.
int32_t FirstEntryOf(OpenArchive& archive, EntrySearchRec& rec);

}  // namespace

int32_t FindFirstEntry(const char* path, EntrySearchRec& rec)
{
    rec.DirBuffer = nullptr;
    OpenArchive archive;
    platform::SetFileMode(0);
    platform::AssignFile(archive.File, path);
    platform::OpenForReading(archive.File);
    if (platform::IoResult() != 0) return WalkNoArchive;
    return FirstEntryOf(archive, rec);
}

int32_t FindFirstEntry(const platform::HeldFile& held, EntrySearchRec& rec)
{
    rec.DirBuffer = nullptr;
    OpenArchive archive;
    platform::OpenOnHeld(archive.File, held);
    if (platform::IoResult() != 0) return WalkNoArchive;
    return FirstEntryOf(archive, rec);
}

namespace {

int32_t FirstEntryOf(OpenArchive& archive, EntrySearchRec& rec)
{
    int64_t fileSize = platform::FileSizeOf(archive.File);
    if (fileSize == 0) return WalkNoArchive;
    if (fileSize > LargestPosition) return WalkTooLarge;

    DirectoryEnd end;
    switch (FindDirectoryEnd(archive.File, fileSize, end)) {
    case EndSearch::Found: break;
    case EndSearch::TooLarge: return WalkTooLarge;
    case EndSearch::Damaged: return WalkBroken;
    case EndSearch::Encrypted: return WalkEncrypted;
    default: return WalkNoArchive;
    }
    rec.DirPos = 0;
    if (end.EndRecordPos < CentralHeaderLen) return WalkNoEntries;

    // The end record's signature is loaded too, so the walk meets it where the directory stops.
    int64_t span = end.EndRecordPos - end.DirectoryStart + 4;
    if (span < 4) return end.EntryCount == 0 ? WalkNoEntries : WalkBroken;
    bool window = span >= kWindowSize;
    rec.DirSize = static_cast<uint16_t>(window ? kWindowSize : span);
    size_t bytes = StateOffset(rec.DirSize) + sizeof(SearchState);
    // Zero-filled, so bytes a short read leaves untouched never look like a header.
    uint8_t* buffer = new uint8_t[bytes]();
    int32_t got = 0;
    platform::SeekFile(archive.File, end.DirectoryStart);
    if (platform::IoResult() == 0) got = platform::ReadBlock(archive.File, buffer, rec.DirSize);
    if (platform::IoResult() != 0) {
        delete[] buffer;
        return WalkNoArchive;
    }
    rec.DirBuffer = buffer;
    SearchState* state = new (buffer + StateOffset(rec.DirSize)) SearchState();
    state->End = end;
    state->FilePos = end.DirectoryStart + got;
    if (window) {
        state->File = std::move(archive.File);
        archive.File.Handle = -1;
    }

    int32_t result = ReadDirEntry(rec);
    if (result == WalkEnd && state->Walked == 0) result = WalkNoEntries;
    if (result != WalkEntry) CloseEntrySearch(rec);
    return result;
}

}  // namespace

int32_t FindNextEntry(EntrySearchRec& rec)
{
    if (!rec.DirBuffer) return WalkNoEntries;
    int32_t result = ReadDirEntry(rec);
    if (result != WalkEntry) CloseEntrySearch(rec);
    return result;
}

void CloseEntrySearch(EntrySearchRec& rec)
{
    if (!rec.DirBuffer) return;
    SearchState& state = State(rec);
    if (state.File.Handle != -1) {
        platform::CloseFile(state.File);
        platform::IoResult();
    }
    state.~SearchState();
    delete[] rec.DirBuffer;
    rec.DirBuffer = nullptr;
}

bool GetArchiveLayout(const EntrySearchRec& rec, ArchiveLayout& layout)
{
    if (!rec.DirBuffer) return false;
    const DirectoryEnd& end = State(rec).End;
    layout.Prefix = end.Prefix;
    layout.DirectoryStart = end.DirectoryStart;
    layout.FileSize = end.FileSize;
    layout.Zip64 = end.Zip64;
    return true;
}

packdefs::ArchiveEntry EntryOf(const EntrySearchRec& rec)
{
    packdefs::ArchiveEntry e;
    e.Name = rec.EntryName;
    e.LocalHeaderPos = rec.LocalHeaderPos64;
    e.CompressedSize = rec.CompressedSize64;
    e.UncompressedSize = rec.UncompressedSize64;
    e.Crc = rec.Crc;
    e.Method = rec.CompMethod;
    e.Flags = rec.GpFlags;
    e.HostSystem = rec.HostSystem;
    e.ExternalAttr = rec.ExternalAttr;
    e.DosDateTime = rec.DosDateTime;
    e.RawNameLength = rec.RawNameLength;
    e.RawNameCrc = rec.RawNameCrc;
    e.Zip64Missing = rec.Zip64Missing;
    return e;
}

int32_t ReadDirEntry(EntrySearchRec& rec)
{
    uint8_t* buf = rec.DirBuffer;
    SearchState& state = State(rec);
    auto remaining = [&] { return int32_t(rec.DirSize) - int32_t(rec.DirPos); };
    auto entrySize = [&](const uint8_t* h) { return int32_t(ReadCentralHeader(h).TotalLength()); };

    if (WindowMode(rec)) {
        int32_t r = remaining();
        if (r < CentralHeaderLen || entrySize(buf + rec.DirPos) > r) {
            std::memmove(buf, buf + rec.DirPos, static_cast<size_t>(r));
            int32_t got = platform::ReadBlock(state.File, buf + r, rec.DirPos);
            if (platform::IoResult() != 0) return WalkBroken;
            state.FilePos += got;
            // Past the end of the file nothing may be walked twice: clear what the read did not fill.
            std::memset(buf + r + got, 0, static_cast<size_t>(rec.DirPos - got));
            rec.DirPos = 0;
        }
    }

    int32_t r = remaining();
    const uint8_t* h = buf + rec.DirPos;
    if (r >= 4 && (Get32(h) == EndRecordSig || Get32(h) == Zip64EndRecordSig)) return EndOfWalk(state);
    if (r < CentralHeaderLen || Get32(h) != CentralHeaderSig) return WalkBroken;
    CentralHeader e = ReadCentralHeader(h);
    size_t total = e.TotalLength();
    // Only a full window may hold less than the whole header: the rest is skipped below.
    bool longHeader = total > size_t(r);
    if (longHeader && !(WindowMode(rec) && rec.DirPos == 0 && r == rec.DirSize)) return WalkBroken;

    // Name and extra field as far as the buffer holds them.
    size_t held = static_cast<size_t>(r) - CentralHeaderLen;
    const uint8_t* name = h + CentralHeaderLen;
    size_t nameHeld = e.NameLength < held ? e.NameLength : held;
    const uint8_t* extra = name + nameHeld;
    size_t extraHeld = held - nameHeld < e.ExtraLength ? held - nameHeld : e.ExtraLength;

    uint64_t uncompressed = e.UncompressedSize, compressed = e.CompressedSize, offset = e.LocalHeaderOffset;
    rec.Zip64Missing = !ApplyZip64Extra(extra, extraHeld, uncompressed, compressed, &offset);
    offset += static_cast<uint64_t>(state.End.Prefix);
    // An offset beyond any file is damage the engine finds at the local
    // header. The 32-bit fields of the record are clamped, the 64-bit ones exact.
    auto clamp32 = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
    if (offset > uint64_t(LargestPosition)) offset = uint64_t(LargestPosition);

    rec.GpFlags = e.Flags;
    rec.CompMethod = e.Method;
    rec.DosDateTime = e.DosDateTime;
    rec.Crc = e.Crc;
    rec.CompressedSize = clamp32(compressed);
    rec.UncompressedSize = clamp32(uncompressed);
    rec.RawNameLength = nameHeld == e.NameLength ? int32_t(e.NameLength) : -1;
    rec.RawNameCrc = NameCrc(name, nameHeld);
    rec.CompressedSize64 = compressed;
    rec.UncompressedSize64 = uncompressed;
    rec.DosAttr = e.HostSystem == HostMsDos ? static_cast<uint8_t>(e.ExternalAttr) : 0;
    rec.LocalHeaderPos = offset > uint64_t(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(offset);
    rec.LocalHeaderPos64 = static_cast<int64_t>(offset);
    rec.HostSystem = e.HostSystem;
    rec.ExternalAttr = e.ExternalAttr;
    size_t length = DecodeEntryName(name, nameHeld, e.Flags, e.HostSystem, extra, extraHeld, rec.EntryName,
                                    packdefs::MaxPathChars);
    // Old DOS and Windows tools mark a folder by its attribute alone; a
    // trailing separator is what marks one for every reader of the name.
    bool dosFolder = IsDosFamilyHost(e.HostSystem) && (e.ExternalAttr & DosAttrFolder) && uncompressed == 0;
    if (dosFolder && length > 0 && length < size_t(packdefs::MaxPathChars) &&
        rec.EntryName[length - 1] != platform::PathSep) {
        rec.EntryName[length] = platform::PathSep;
        rec.EntryName[length + 1] = '\0';
    }
    ++state.Walked;

    if (longHeader) return SkipRestOfHeader(rec, total) ? WalkEntry : WalkBroken;
    rec.DirPos = static_cast<uint16_t>(rec.DirPos + total);
    return WalkEntry;
}

}  // namespace zipread
