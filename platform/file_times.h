// A file's last-write time, for tools that record it (setupzip pack).
#pragma once

#include <cstdint>

namespace platform {

// The last-write time of path (a symbolic link followed) in seconds since
// 1970-01-01 UTC; false when it cannot be read.
bool FileModifiedTime(const char* path, int64_t& seconds);

// The MS-DOS date and time (date in the high half) of a moment as local time,
// held within 1980-01-01 00:00:00 to 2107-12-31 23:59:58, seconds rounded down to even.
uint32_t DosDateTimeOf(int64_t seconds);

}  // namespace platform
