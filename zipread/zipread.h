// The archive directory reader: recognises archive files and walks their
// central directory one entry at a time into a caller-owned search record.
#pragma once

#include <cstdint>

#include "packdefs/packdefs.h"
#include "platform/platform.h"

namespace zipread {

// True for a file that starts with a local header, or directly (or one byte)
// after an MS-DOS executable stub; false for a folder (the current folder
// stays as it is). Leaves the run-time library's open mode at read-only.
bool IsArchiveFile(const char* path);

// 0 when the current folder is now path, else the operating system's error code.
int32_t ChangeToFolder(const char* path);

// header holds the first 10 bytes of an MS-DOS executable, file is open on it.
// True when a local header begins where the executable's image ends, or one
// byte later. Moves the file position and overwrites header.
bool ArchiveFollowsStub(uint8_t (&header)[10], platform::FileRec& file);

// Results of the find operations.
enum WalkResult : int32_t {
    WalkEntry = 0,         // an entry was read into the record
    WalkEnd = 1,           // the end record was reached with every entry it promises
    WalkBroken = 2,        // the walk stopped before the end record's count: a damaged directory
    WalkNoArchive = -1,    // cannot be read, or no end record
    WalkNoEntries = -2,    // an archive without entries; or FindNextEntry with no open search
    WalkTooLarge = -3,     // a file size beyond what any file system holds (2^61 bytes)
    WalkEncrypted = -4,    // the central directory is encrypted
};
// Words for a result other than WalkEntry.
const char* WalkResultText(int32_t result);

// Any result but WalkEntry has already released the search. Archives may have
// anything in front of them: positions in the record are already corrected.
int32_t FindFirstEntry(const char* path, packdefs::EntrySearchRec& rec);
// The same over the caller's hold of the archive (a region of a file, say),
// which must outlive the search.
int32_t FindFirstEntry(const platform::HeldFile& held, packdefs::EntrySearchRec& rec);
int32_t FindNextEntry(packdefs::EntrySearchRec& rec);
// Releases what an open search holds; harmless on a closed one.
void CloseEntrySearch(packdefs::EntrySearchRec& rec);

// The shared step of the two find operations: the central header at DirPos
// into rec, refilling the window first when the search is in window mode.
// Releases nothing itself.
int32_t ReadDirEntry(packdefs::EntrySearchRec& rec);

// Where the archive proper lies in its file, while a search is open.
struct ArchiveLayout {
    int64_t Prefix;          // bytes in front of the archive proper
    int64_t DirectoryStart;  // first central header: no entry's data reaches it...
    int64_t FileSize;        // ...up to the end of the file
    bool Zip64;
};
// False when no search is open.
bool GetArchiveLayout(const packdefs::EntrySearchRec& rec, ArchiveLayout& layout);

// The entry the search record holds (its name stays the record's).
packdefs::ArchiveEntry EntryOf(const packdefs::EntrySearchRec& rec);

}  // namespace zipread
