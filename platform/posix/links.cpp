// Output files that never write through a symbolic link, Unix permissions,
// and symbolic links made on purpose.
#include "platform/platform.h"

#include <cerrno>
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

void CreateOutputFile(FileRec& f)
{
    if (os::OpenSink(f)) return;
    const char* path = f.Name ? f.Name.get() : "";
    // O_EXCL fails on anything at the path, a dangling link included.
    int fd = ::open(path, O_WRONLY | O_CREAT | (g_newFilesOnly ? O_EXCL : O_TRUNC) | O_CLOEXEC | O_NOFOLLOW, 0666);
    struct stat st;
    // A link at the path is replaced, never followed: it may lead anywhere.
    // (O_NOFOLLOW refuses it; asking first would cost every file a call.)
    if (fd < 0 && errno == ELOOP && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(path) != 0) return os::SetIoResult(LinkError(errno));
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    if (fd < 0) {
        // A link made in between is refused by O_NOFOLLOW; a missing folder is the usual case.
        int err = errno;
        os::NoteSystemError(err);
        return os::SetIoResult(err == ENOENT || err == ENOTDIR ? ErrorPathNotFound : LinkError(err));
    }
    f.Handle = fd;
    f.Reading = false;
    os::SetIoResult(0);
    fault::AfterCreate(path);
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
