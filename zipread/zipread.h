// The archive directory reader: recognises archive files and walks their
// central directory one entry at a time into a caller-owned search record.
#pragma once

#include <cstdint>

#include "packdefs/packdefs.h"
#include "platform/platform.h"

namespace zipread {

// True for a file that starts with a local header, or directly (or one byte)
// after an MS-DOS executable stub. Changes the current folder when path names
// a folder. Leaves the run-time library's open mode at read-only.
bool IsArchiveFile(const char* path);

// 0 when the current folder is now path, else the operating system's error code.
int32_t ChangeToFolder(const char* path);

// header holds the first 10 bytes of an MS-DOS executable, file is open on it.
// True when a local header begins where the executable's image ends, or one
// byte later. Moves the file position and overwrites header.
bool ArchiveFollowsStub(uint8_t (&header)[10], platform::FileRec& file);

// Results: 0 an entry was read; 1 the walk ended (normal end or damage);
// -1 the archive cannot be read or has no end record; -2 no entries / no open search.
// Any non-zero result has already released the search.
int32_t FindFirstEntry(const char* path, packdefs::EntrySearchRec& rec);
int32_t FindNextEntry(packdefs::EntrySearchRec& rec);
// Releases what an open search holds; harmless on a closed one.
void CloseEntrySearch(packdefs::EntrySearchRec& rec);

// The shared step of the two find operations: the central header at DirPos
// into rec, refilling the window first when the search is in window mode.
// 0 or 1 as above; releases nothing itself.
int32_t ReadDirEntry(packdefs::EntrySearchRec& rec);

}  // namespace zipread
