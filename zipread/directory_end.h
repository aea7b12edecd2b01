// Where an archive's central directory lies: found from the end record (and
// the ZIP64 end record when a locator points at one), with the number of
// bytes in front of the archive proper taken as a field, so that every
// position leaves the reader already corrected.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace zipread {

struct DirectoryEnd {
    int64_t EndRecordPos = 0;    // the end record (or the ZIP64 end record): where the walk stops
    int64_t DirectoryStart = 0;  // first central header, prefix added
    uint64_t EntryCount = 0;     // what the end record promises
    int64_t Prefix = 0;          // bytes in front of the archive proper
    int64_t FileSize = 0;
    bool Zip64 = false;
    int64_t CommentPos = 0;      // the archive comment, behind the (classic) end record
    int64_t CommentLength = 0;   // as recorded, cut at the end of the file
};

enum class EndSearch { Found, NotFound, ReadFailed, TooLarge, Damaged, Encrypted };

// Positions and sizes the reader handles: any a file can have, with room
// left for a size added to a position.
constexpr int64_t LargestPosition = INT64_MAX / 4;

// file is open for reading and fileSize bytes long (at most LargestPosition).
EndSearch FindDirectoryEnd(platform::FileRec& file, int64_t fileSize, DirectoryEnd& end);

// n bytes at pos into buf; false when the seek or read fails or comes up short.
bool ReadAt(platform::FileRec& file, int64_t pos, uint8_t* buf, int32_t n);

// With the end record at endPos: when a ZIP64 locator lies right before it,
// takes the ZIP64 end record's count, directory size and offset instead.
// recordedOffset, size and end.EntryCount are replaced; end.EndRecordPos
// becomes the ZIP64 end record's position (prefix-corrected). Found, and
// nothing changed, when there is no locator or it leads to no record;
// Encrypted when the directory is; Damaged when its values cannot be true
// of the file.
EndSearch ReadZip64End(platform::FileRec& file, int64_t endPos, DirectoryEnd& end, uint64_t& recordedOffset,
                       uint64_t& size);

}  // namespace zipread
