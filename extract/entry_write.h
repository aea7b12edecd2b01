// One listed entry written below a destination: its name judged and joined,
// a folder made, a file written by the engine, a link made when it stays
// inside; the same for the launcher and for setupzip.
#pragma once

#include <cstdint>

#include "extract/entry_path.h"
#include "packdefs/packdefs.h"
#include "unzip/unzip.h"

namespace extract {

// Why an entry was not written: an ExtractResult, or one of these.
constexpr int EntryUnsafeName = 100;     // a name that must not be written (see JudgeEntryName), or a link leading out
constexpr int EntryFolderFailed = 101;   // a folder entry whose folder could not be made
constexpr int EntryOverlapping = 102;    // entries share their data: nothing of the archive is written

// A symbolic link entry made on Unix (on POSIX only: Windows writes it as a file).
bool IsLinkEntry(const packdefs::ArchiveEntry& entry);

// One listed entry below destination (which ends with the separator), under
// JoinEntryPath's rules: a folder entry is made, a file entry written by the
// engine; on POSIX an entry made on Unix keeps its permission bits, and a
// symbolic link entry becomes a link when its target stays inside destination. nullptr when done, else why not, in words.
const char* ExtractListedEntry(const char* archivePath, const char* destination, const packdefs::ArchiveEntry& entry,
                               uint16_t progressWindow, int16_t progressCommand);
// The same, also giving why not as a reason code (an ExtractResult or one of the above) and the
// system's error code behind a failed write (0 when none). known: the calling
// thread's folder found real by its earlier entries (JoinEntryPath). held:
// the caller's hold of the archive, read instead of opening archivePath.
// told (with held): the caller's progress and stop instead of the window;
// outcome: what the engine made of the entry, its CRC and size too.
const char* ExtractListedEntry(const char* archivePath, const char* destination, const packdefs::ArchiveEntry& entry,
                               uint16_t progressWindow, int16_t progressCommand, int& reason, int& systemError,
                               KnownFolder* known = nullptr, const platform::HeldFile* held = nullptr,
                               const unzip::Progress* told = nullptr, unzip::Outcome* outcome = nullptr);

}  // namespace extract
