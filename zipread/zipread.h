// The archive directory reader: recognises archive files and walks their
// central directory one entry at a time into a caller-owned search record.
#pragma once

#include <cstdint>

#include "packdefs/packdefs.h"

namespace zipread {

// True for a file that starts with a local header, or directly (or one byte)
// after an MS-DOS executable stub. Changes the current folder when path names
// a folder.
bool IsArchiveFile(const char* path);

// 0 when the current folder is now path, else the operating system's error code.
int32_t ChangeToFolder(const char* path);

// Results: 0 an entry was read; 1 the walk ended (normal end or damage);
// -1 the archive cannot be read or has no end record; -2 no entries / no open search.
int32_t FindFirstEntry(const char* path, packdefs::EntrySearchRec& rec);
int32_t FindNextEntry(packdefs::EntrySearchRec& rec);
void CloseEntrySearch(packdefs::EntrySearchRec& rec);

}  // namespace zipread
