/*
 * Reads a file's last-write time and packs such a moment into the MS-DOS form, one bit field per
 * unit, clamping years the form cannot hold.
 */
#include "platform/file_times.h"

#include <ctime>
#include <sys/stat.h>

namespace platform {

bool FileModifiedTime(const char* path, int64_t& seconds)
{
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    seconds = st.st_mtime;
    return true;
}

uint32_t DosDateTimeOf(int64_t seconds)
{
    constexpr uint32_t Earliest = (1u << 21 | 1u << 16);  // 1980-01-01 00:00:00
    constexpr uint32_t Latest = (127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u);
    time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (!::localtime_r(&t, &local) || local.tm_year < 80) return Earliest;
    if (local.tm_year > 207) return Latest;
    // For 2024-03-05 10:20:31 the fields are 44, 3, 5, 10, 20 and 15: tm_year is 124, tm_mon
    // counts from 0, and seconds are stored in steps of two.
    return static_cast<uint32_t>(local.tm_year - 80) << 25 | static_cast<uint32_t>(local.tm_mon + 1) << 21 |
           static_cast<uint32_t>(local.tm_mday) << 16 | static_cast<uint32_t>(local.tm_hour) << 11 |
           static_cast<uint32_t>(local.tm_min) << 5 | static_cast<uint32_t>(local.tm_sec / 2);
}

}  // namespace platform
