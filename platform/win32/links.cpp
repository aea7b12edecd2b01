// Output files that never write through a reparse point (a symbolic link or
// junction), and the POSIX-only link calls as no-ops.
#include "platform/platform.h"

#include "platform/fault_injection.h"
#include "platform/file_os.h"
#include "platform/threads.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

namespace platform {

namespace {

SETUP_THREAD_LOCAL(bool) g_newFilesOnly = false;

void Failed()
{
    int code = static_cast<int>(::GetLastError());
    os::NoteSystemError(code);
    os::SetIoResult(code);
}

}  // namespace

void SetNewFilesOnly(bool on) { g_newFilesOnly = on; }

bool IsExistsError(int systemError) { return systemError == ERROR_FILE_EXISTS || systemError == ERROR_ALREADY_EXISTS; }

void CreateOutputFile(FileRec& f)
{
    if (os::OpenSink(f)) return;
    std::unique_ptr<wchar_t[]> path = win32::Utf8ToWide(f.Name ? f.Name.get() : "");
    DWORD attr = ::GetFileAttributesW(path.get());
    // A folder at the path would fail CREATE_NEW as access denied: say what it is.
    if (g_newFilesOnly && attr != INVALID_FILE_ATTRIBUTES) {
        ::SetLastError(ERROR_FILE_EXISTS);
        return Failed();
    }
    // A reparse point at the path is replaced, never followed: it may lead anywhere.
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        BOOL removed = (attr & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.get()) : ::DeleteFileW(path.get());
        if (!removed) return Failed();
    }
    HANDLE h = ::CreateFileW(path.get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             g_newFilesOnly ? CREATE_NEW : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed();
    f.Handle = reinterpret_cast<intptr_t>(h);
    f.Reading = false;
    os::SetIoResult(0);
    fault::AfterCreate(f.Name ? f.Name.get() : "");
}

void SetPermissions(FileRec&, uint32_t) {}

bool IsLink(const char* path)
{
    DWORD attr = ::GetFileAttributesW(win32::Utf8ToWide(path).get());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int MakeSymbolicLink(const char*, const char*) { return ErrorAccessDenied; }

}  // namespace platform
