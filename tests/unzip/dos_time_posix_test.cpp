// The POSIX file layer turns MS-DOS times into file times without mktime in
// the usual case; it must land on exactly what mktime (tm_isdst -1) gives,
// also around changes to and from daylight saving time and for out-of-range
// fields. Zones are given as POSIX TZ rules, so no zone files are needed.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;

uint32_t Dos(int year, int month, int day, int hour, int minute, int second)
{
    uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(month) << 5 | uint32_t(day);
    uint32_t time = uint32_t(hour) << 11 | uint32_t(minute) << 5 | uint32_t(second / 2);
    return date << 16 | time;
}

time_t ByMktime(uint32_t dos)
{
    uint32_t date = dos >> 16, time = dos & 0xFFFF;
    struct tm tm = {};
    tm.tm_year = int(1980 + (date >> 9)) - 1900;
    tm.tm_mon = int((date >> 5) & 15) - 1;
    tm.tm_mday = int(date & 31);
    tm.tm_hour = int(time >> 11);
    tm.tm_min = int((time >> 5) & 63);
    tm.tm_sec = int((time & 31) * 2);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::filesystem::file_time_type Stamp(const std::string& path, uint32_t dos)
{
    platform::FileRec f;
    platform::AssignFile(f, path.c_str());
    platform::CreateForWriting(f);
    EXPECT_EQ(platform::IoResult(), 0);
    platform::SetFileTimeFromDos(f, dos);
    platform::CloseFile(f);
    platform::IoResult();
    return std::filesystem::last_write_time(path);
}

void UseZone(const char* tz)
{
    if (tz)
        setenv("TZ", tz, 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DosTimePosix, SameInstantAsMktimeInZonesWithDaylightSaving)
{
    ScratchDir dir;
    const char* saved = std::getenv("TZ");
    std::string savedTz = saved ? saved : "";

    // An anchor in UTC ties file times to seconds since the epoch.
    UseZone("UTC0");
    uint32_t anchorDos = Dos(2000, 1, 1, 0, 0, 0);
    auto anchorFile = Stamp(dir / "anchor", anchorDos);
    time_t anchor = ByMktime(anchorDos);

    const char* zones[] = {"EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3", "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
                           "<+0545>-5:45", "UTC0"};
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        UseZone(zone);
        std::vector<uint32_t> times;
        // Every 20 minutes through the days around the changes of 2024 in these zones.
        for (int month : {3, 4, 10, 11})
            for (int day = 1; day <= 31; ++day)
                for (int minute = 0; minute < 24 * 60; minute += 20)
                    times.push_back(Dos(2024, month, day, minute / 60, minute % 60, 58));
        // Across the whole range, and fields out of range that mktime carries over.
        for (int year = 1980; year <= 2107; year += 7) times.push_back(Dos(year, 7, 15, 12, 30, 0));
        times.push_back(Dos(1990, 0, 0, 0, 0, 0));
        times.push_back(Dos(1990, 13, 31, 31, 63, 62));
        times.push_back(Dos(2024, 2, 30, 24, 60, 60));
        for (uint32_t dos : times) {
            time_t want = ByMktime(dos);
            auto got = Stamp(dir / "stamped", dos);
            ASSERT_EQ(std::chrono::duration_cast<std::chrono::seconds>(got - anchorFile).count(),
                      static_cast<long long>(want - anchor))
                << std::hex << "dos time " << dos;
        }
    }
    UseZone(saved ? savedTz.c_str() : nullptr);
}

}  // namespace
#endif
