/*
 * Reads a file's last-write time as Unix seconds, and turns Unix seconds into a packed DOS date
 * and time in the machine's local zone. Both go through FILETIME ticks, shifted by the one epoch
 * constant.
 */
#include "platform/file_times.h"

#include <string>

#include "platform/win32/win.h"

namespace platform {

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t UnixEpochTicks = 116444736000000000LL;

}  // namespace

bool FileModifiedTime(const char* path, int64_t& seconds)
{
    // A path that is not valid UTF-8 fails here. The count includes the terminating zero.
    int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (n <= 0) return false;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], n);
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
    int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                                         data.ftLastWriteTime.dwLowDateTime);
    seconds = (ticks - UnixEpochTicks) / 10000000;
    return true;
}

uint32_t DosDateTimeOf(int64_t seconds)
{
    constexpr uint32_t Earliest = (1u << 21 | 1u << 16);  // 1980-01-01 00:00:00
    // 2107-12-31 23:59:58: seven bits of year from 1980, and seconds stored halved.
    constexpr uint32_t Latest = (127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u);
    if (seconds < 315532800) return Earliest;  // before 1980 UTC
    uint64_t ticks = static_cast<uint64_t>(seconds) * 10000000 + UnixEpochTicks;
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(ticks);
    utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    WORD date, time;
    if (!::FileTimeToLocalFileTime(&utc, &local) || !::FileTimeToDosDateTime(&local, &date, &time)) {
        SYSTEMTIME st;
        // West of UTC, second 315532800 is still 1979 in local time, so the DOS conversion refuses
        // it and Earliest is given.
        return ::FileTimeToSystemTime(&local, &st) && st.wYear > 2107 ? Latest : Earliest;
    }
    return static_cast<uint32_t>(date) << 16 | time;
}

}  // namespace platform
