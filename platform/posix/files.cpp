// Run-time library file records over POSIX descriptors.
#include "platform/platform.h"

#include <atomic>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/file_os.h"
#include "platform/threads.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(off_t) == 8, "file positions past 2 GiB need a 64-bit off_t");

namespace {

// Per thread: each worker of a parallel extraction has its own pending result.
SETUP_THREAD_LOCAL(int) g_ioResult = 0;
SETUP_THREAD_LOCAL(int) g_lastFailure = 0;
// A setting, not a result: one for the process.
// Set by readers on any thread; only ever read back whole.
std::atomic<int> g_fileMode{2};

// A record never assigned opens nothing, as an empty name would.
const char* BoundName(const FileRec& f) { return f.Name ? f.Name.get() : ""; }

// Maps errno to the Windows-numbered codes. ENOENT depends on the call: an open that would create
// the file lacks a folder on the way, so it is a path error; otherwise it is reported as a missing
// file.
int ErrorFromErrno(int err, bool creating)
{
    // Noted before the mapping, which folds several errno values into one code.
    if (err != 0) os::NoteSystemError(err);
    switch (err) {
    case 0: return 0;
    case ENOENT: return creating ? ErrorPathNotFound : ErrorFileNotFound;
    case ENOTDIR: return ErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ErrorAccessDenied;
    case ENOSPC:
    case EDQUOT: return ErrorDiskFull;
    case EINVAL: return ErrorNegativeSeek;
    case EBADF: return ErrorNotOpen;
    // The offset keeps an unmapped errno apart from the Windows numbers: EIO, 5 on Linux, becomes
    // 1005 and not ErrorAccessDenied.
    default: return 1000 + err;
    }
}

// Success replaces the pending result but leaves the last failure standing until ClearIoFailure
// resets it.
void SetResult(int code)
{
    g_ioResult = code;
    if (code != 0) g_lastFailure = code;
}

int Fd(const FileRec& f) { return static_cast<int>(f.Handle); }

}  // namespace

namespace os {

#ifdef SETUP_FAULT_INJECTION
int64_t FileSizeAt(const char* path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
}
#endif

void SetIoResult(int code) { SetResult(code); }

int Seek(FileRec& f, int64_t pos)
{
    return ::lseek(Fd(f), static_cast<off_t>(pos), SEEK_SET) < 0 ? ErrorFromErrno(errno, false) : 0;
}

// pread takes its offset as an argument and leaves the descriptor's own position alone, so records
// sharing one handle do not disturb each other. The loop gathers partial reads; on an error the
// bytes already read are still counted in the return value.
int32_t ReadAt(FileRec& f, void* buf, int32_t n, int64_t offset, int& error)
{
    auto* p = static_cast<unsigned char*>(buf);
    int32_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(Fd(f), p + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = ErrorFromErrno(errno, false);
            return done;
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    error = 0;
    return done;
}

}  // namespace os

void AssignFile(FileRec& f, const char* path)
{
    // The old handle is dropped, not closed, so an open file must be closed before its record is
    // bound anew.
    f.Handle = -1;
    size_t size = std::strlen(path) + 1;
    std::unique_ptr<char[]> name(new char[size]);
    std::memcpy(name.get(), path, size);
    f.Name = std::move(name);
    os::StopReading(f);
}

void OpenForReading(FileRec& f)
{
    int fd = ::open(BoundName(f), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetResult(ErrorFromErrno(errno, false));
        return;
    }
    // A folder opens on POSIX but never does on Windows; keep Windows' answer.
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetResult(ErrorAccessDenied);
        return;
    }
    f.Handle = fd;
    os::StartReading(f);
    SetResult(0);
}

void CreateForWriting(FileRec& f)
{
    f.Borrowed = false;
    if (BoundName(f)[0] == '\0') {
        SetResult(ErrorPathNotFound);
        return;
    }
    int fd = ::open(BoundName(f), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        SetResult(ErrorFromErrno(errno, true));
        return;
    }
    f.Handle = fd;
    f.Reading = false;
    SetResult(0);
    fault::AfterCreate(BoundName(f));
}

void ReadExact(FileRec& f, void* buf, int32_t n)
{
    int32_t got = ReadBlock(f, buf, n);
    // A read error already pending is kept; a read that succeeded with too few bytes becomes
    // ErrorReadFault.
    if (g_ioResult == 0 && got != n) SetResult(ErrorReadFault);
}

int32_t WriteBlock(FileRec& f, const void* buf, int32_t n)
{
    if (!fault::BeforeWrite(true, n)) {
        os::NoteSystemError(ENOSPC);
        SetResult(ErrorDiskFull);
        return 0;
    }
    if (f.Handle < 0) {
        SetResult(ErrorNotOpen);
        return 0;
    }
    auto* p = static_cast<const unsigned char*>(buf);
    int32_t done = 0;
    while (done < n) {
        ssize_t put = ::write(Fd(f), p + done, static_cast<size_t>(n - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            SetResult(ErrorFromErrno(errno, true));
            return done;
        }
        if (put == 0) {
            SetResult(ErrorWriteFault);
            return done;
        }
        done += static_cast<int32_t>(put);
    }
    SetResult(0);
    return done;
}

void CloseFile(FileRec& f)
{
    if (os::CloseHeld(f)) return;
    if (f.Handle < 0) return SetResult(ErrorNotOpen);
    int rc = ::close(Fd(f));
    f.Handle = -1;
    os::StopReading(f);
    SetResult(rc == 0 ? 0 : ErrorFromErrno(errno, true));
}

void EraseFile(FileRec& f)
{
    int64_t size = os::FileSizeAt(BoundName(f));
    bool deleted = ::unlink(BoundName(f)) == 0;
    SetResult(deleted ? 0 : ErrorFromErrno(errno, false));
    if (deleted) fault::FileDeleted(size);
}

int64_t FileSizeOf(FileRec& f)
{
    struct stat st;
    if (f.Handle < 0) RaiseIoError(ErrorNotOpen);
    if (f.RegionLength >= 0) {  // a held region (HeldFile)
        SetResult(0);
        return f.RegionLength;
    }
    if (::fstat(Fd(f), &st) != 0) RaiseIoError(ErrorFromErrno(errno, false));
    SetResult(0);
    return st.st_size;
}

int IoResult()
{
    int code = g_ioResult;
    g_ioResult = 0;
    return code;
}

int LastIoFailure() { return g_lastFailure; }
void ClearIoFailure() { g_lastFailure = 0; }

void SetFileMode(int mode) { g_fileMode.store(mode, std::memory_order_relaxed); }
int FileMode() { return g_fileMode.load(std::memory_order_relaxed); }

}  // namespace platform
