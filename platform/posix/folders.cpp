// Folders, attributes and file times over POSIX.
#include "platform/platform.h"

#include "platform/fault_injection.h"
#include "platform/file_os.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

int FolderError(int err)
{
    switch (err) {
    case ENOENT: return ErrorFileNotFound;
    case ENOTDIR: return ErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return ErrorAccessDenied;
    case EEXIST: return 183;  // already exists
    case ENOSPC: return ErrorDiskFull;
    default: return 1000 + err;
    }
}

// Local time to seconds since the epoch, as mktime with tm_isdst -1 gives
// it. mktime looks at the zone file again at every call (a system call per
// extracted file); localtime_r does not, so the usual case is solved with it:
// the offset at the answer turns the answer back into the wanted local time.
// Near a change of offset (a skipped or repeated hour) mktime decides.
time_t LocalTimeToUnix(struct tm tm)
{
    struct tm asUtc = tm;
    time_t wanted = ::timegm(&asUtc);
    if (wanted != time_t(-1)) {
        time_t t = wanted;
        struct tm local;
        for (int i = 0; i < 2 && ::localtime_r(&t, &local); ++i) t = wanted - local.tm_gmtoff;
        struct tm before, at, after;
        time_t early = t - 3 * 3600, late = t + 3 * 3600;
        if (::localtime_r(&early, &before) && ::localtime_r(&t, &at) && ::localtime_r(&late, &after) &&
            before.tm_gmtoff == at.tm_gmtoff && after.tm_gmtoff == at.tm_gmtoff && t + at.tm_gmtoff == wanted)
            return t;
    }
    return ::mktime(&tm);
}

}  // namespace

uint32_t GetFileAttributes(const char* path)
{
    struct stat st;
    if (::stat(path, &st) != 0) return InvalidFileAttributes;
    uint32_t attr = S_ISDIR(st.st_mode) ? AttrDirectory : 0x20u;  // 0x20: archive, Windows' usual bit for files
    if ((st.st_mode & S_IWUSR) == 0) attr |= AttrReadOnly;
    return attr;
}

// Only the read-only bit has a POSIX counterpart (the write permission).
bool SetFileAttributes(const char* path, uint32_t attributes)
{
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode_t wanted = (attributes & AttrReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    if (wanted == mode) return true;
    return ::chmod(path, wanted) == 0;
}

int SetCurrentFolder(const char* path)
{
    return ::chdir(path) == 0 ? 0 : FolderError(errno);
}

int MakeFolder(const char* path)
{
    if (::mkdir(path, 0777) == 0) return 0;
    os::NoteSystemError(errno);  // the words of a tool's message
    return FolderError(errno);
}

bool DeleteFile(const char* path)
{
    int64_t size = os::FileSizeAt(path);
    if (::unlink(path) != 0) return false;
    fault::FileDeleted(size);
    return true;
}

void SetFileTimeFromDos(FileRec& f, uint32_t dosDateTime)
{
    if (f.Handle < 0) return;
    uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    struct tm tm = {};
    tm.tm_year = int(1980 + (date >> 9)) - 1900;
    tm.tm_mon = int((date >> 5) & 15) - 1;
    tm.tm_mday = int(date & 31);
    tm.tm_hour = int(time >> 11);
    tm.tm_min = int((time >> 5) & 63);
    tm.tm_sec = int((time & 31) * 2);
    tm.tm_isdst = -1;  // local time, with or without daylight saving as it was then
    time_t t = LocalTimeToUnix(tm);
    if (t == time_t(-1)) return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    times[1].tv_nsec = 0;
    ::futimens(static_cast<int>(f.Handle), times);
}

}  // namespace platform
