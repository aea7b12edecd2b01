// Output files that never write through a symbolic link, Unix permissions,
// and symbolic links made on purpose.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fault_injection.h"
#include "platform/file_os.h"
#include "platform/threads.h"

namespace platform {

namespace {

SETUP_THREAD_LOCAL(bool) g_newFilesOnly = false;

int LinkError(int err)
{
    os::NoteSystemError(err);
    switch (err) {
    case ENOENT:
    case ENOTDIR: return ErrorPathNotFound;
    case ENOSPC: return ErrorDiskFull;
    default: return ErrorAccessDenied;
    }
}

}  // namespace

void SetNewFilesOnly(bool on) { g_newFilesOnly = on; }

bool IsExistsError(int systemError) { return systemError == EEXIST; }

namespace {

std::atomic<uint32_t> g_temporaries{0};

uint32_t TemporaryNumber()
{
    uint32_t n;
    if (fault::ForcedTemporaryNumber(n)) return n;
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint32_t x = g_temporaries.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B9u;
    x ^= static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec) * 0x85EBCA6Bu;
    x ^= static_cast<uint32_t>(::getpid()) << 16;
    x ^= static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&now) >> 4);  // the thread's stack
    return os::MixTemporaryNumber(x);
}

// Tries so many names before the folder is taken as full of them.
constexpr int kTemporaryTries = 100;

}  // namespace

void CreateOutputFile(FileRec& f)
{
    const char* path = f.Name ? f.Name.get() : "";
    // Where nothing is yet, the file is made at its own path, as exclusively
    // as a temporary one would be, and needs no rename: creating and renaming
    // one temporary file per entry cost a third more time on small files.
    int direct = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (direct >= 0) {
        f.Handle = direct;
        f.Reading = false;
        os::SetIoResult(0);
        return fault::AfterCreate(path);
    }
    if (errno == ENOENT || errno == ENOTDIR) {
        os::NoteSystemError(errno);
        return os::SetIoResult(ErrorPathNotFound);  // a missing folder: the usual case
    }
    size_t length = std::strlen(path);
    std::unique_ptr<char[]> name(new char[length + os::kTemporaryNameChars + 1]);
    int fd = -1;
    int err = EEXIST;
    for (int tries = 0; fd < 0 && err == EEXIST && tries < kTemporaryTries; ++tries) {
        os::TemporaryNameBeside(path, TemporaryNumber(), name.get());
        if (std::strcmp(name.get(), path) == 0) continue;  // the path itself: its file is not ours
        // O_EXCL fails on anything at the name, a dangling link included.
        fd = ::open(name.get(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) err = errno;
    }
    if (fd < 0) {
        os::NoteSystemError(err);
        // A missing folder is the usual case.
        return os::SetIoResult(err == ENOENT || err == ENOTDIR ? ErrorPathNotFound : LinkError(err));
    }
    AssignFile(f, name.get());
    f.Handle = fd;
    f.Reading = false;
    os::SetIoResult(0);
    fault::AfterCreate(name.get());
}

void FinishOutputFile(FileRec& f, const char* path)
{
    const char* temporary = f.Name ? f.Name.get() : "";
    if (std::strcmp(temporary, path) == 0) return os::SetIoResult(0);  // made at its own path
    int rc;
    if (g_newFilesOnly) {
        // Only where nothing is, in one step: no other writer can come between.
#ifdef RENAME_NOREPLACE
        rc = ::renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE);
#else
        rc = -1;
        errno = ENOSYS;
#endif
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without it: a second name fails as well on anything there.
            rc = ::link(temporary, path);
            if (rc == 0) ::unlink(temporary);
        }
    } else {
        // rename replaces a link at path itself and never follows it.
        rc = ::rename(temporary, path);
    }
    os::SetIoResult(rc == 0 ? 0 : LinkError(errno));
}

namespace {

// The umask can only be read by setting it: that is done once, before main
// and any worker thread, since a folder made in between would get mode 0777.
mode_t ReadUmask()
{
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

const mode_t g_umask = ReadUmask();

}  // namespace

void SetPermissions(FileRec& f, uint32_t mode)
{
    if (f.Handle < 0) return;
    ::fchmod(static_cast<int>(f.Handle), static_cast<mode_t>(mode & 0777 & ~g_umask));
}

bool IsLink(const char* path)
{
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int MakeSymbolicLink(const char* target, const char* path)
{
    struct stat st;
    if (::lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(path) != 0) return LinkError(errno);
    return ::symlink(target, path) == 0 ? 0 : LinkError(errno);
}

}  // namespace platform
