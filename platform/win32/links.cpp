// Output files that never write through a reparse point (a symbolic link or
// junction), and the POSIX-only link calls as no-ops.
#include "platform/platform.h"

#include <atomic>
#include <cstring>
#include <memory>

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

namespace {

std::atomic<uint32_t> g_temporaries{0};

uint32_t TemporaryNumber()
{
    uint32_t n;
    if (fault::ForcedTemporaryNumber(n)) return n;
    uint32_t x = g_temporaries.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B9u;
    x ^= ::GetTickCount() * 0x85EBCA6Bu ^ (::GetCurrentProcessId() << 16) ^ ::GetCurrentThreadId();
    return os::MixTemporaryNumber(x);
}

// Tries so many names before the folder is taken as full of them.
constexpr int kTemporaryTries = 100;

}  // namespace

void CreateOutputFile(FileRec& f)
{
    const char* path = f.Name ? f.Name.get() : "";
    // Where nothing is yet, the file is made at its own path, as exclusively
    // as a temporary one would be, and needs no rename.
    HANDLE h = ::CreateFileW(win32::Utf8ToWide(path).get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        f.Handle = reinterpret_cast<intptr_t>(h);
        f.Reading = false;
        os::SetIoResult(0);
        return fault::AfterCreate(path);
    }
    if (::GetLastError() == ERROR_PATH_NOT_FOUND) return Failed();  // a missing folder: the usual case
    size_t length = std::strlen(path);
    std::unique_ptr<char[]> name(new char[length + os::kTemporaryNameChars + 1]);
    for (int tries = 0; tries < kTemporaryTries; ++tries) {
        os::TemporaryNameBeside(path, TemporaryNumber(), name.get());
        // The path itself (in any case): its file is not ours.
        if (::lstrcmpiA(name.get(), path) == 0) continue;
        std::unique_ptr<wchar_t[]> wide = win32::Utf8ToWide(name.get());
        // CREATE_NEW fails on anything at the name; a folder there is access denied.
        h = ::CreateFileW(wide.get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (h != INVALID_HANDLE_VALUE) break;
        DWORD code = ::GetLastError();
        bool taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
                     (code == ERROR_ACCESS_DENIED && ::GetFileAttributesW(wide.get()) != INVALID_FILE_ATTRIBUTES);
        if (!taken) break;
        ::SetLastError(code);
    }
    if (h == INVALID_HANDLE_VALUE) return Failed();
    AssignFile(f, name.get());
    f.Handle = reinterpret_cast<intptr_t>(h);
    f.Reading = false;
    os::SetIoResult(0);
    fault::AfterCreate(name.get());
}

void FinishOutputFile(FileRec& f, const char* path)
{
    const char* temporary = f.Name ? f.Name.get() : "";
    if (std::strcmp(temporary, path) == 0) return os::SetIoResult(0);  // made at its own path
    std::unique_ptr<wchar_t[]> target = win32::Utf8ToWide(path);
    DWORD attr = ::GetFileAttributesW(target.get());
    if (g_newFilesOnly) {
        // MoveFileEx without replacing fails on a file there, and a folder
        // there should say the same.
        if (attr != INVALID_FILE_ATTRIBUTES) {
            ::SetLastError(ERROR_FILE_EXISTS);
            return Failed();
        }
    } else if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A reparse point at the path is replaced, never followed: it may lead anywhere.
        BOOL removed = (attr & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(target.get()) : ::DeleteFileW(target.get());
        if (!removed) return Failed();
    }
    if (!::MoveFileExW(win32::Utf8ToWide(temporary).get(), target.get(), g_newFilesOnly ? 0 : MOVEFILE_REPLACE_EXISTING))
        return Failed();
    os::SetIoResult(0);
}

void SetPermissions(FileRec&, uint32_t) {}

bool IsLink(const char* path)
{
    DWORD attr = ::GetFileAttributesW(win32::Utf8ToWide(path).get());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int MakeSymbolicLink(const char*, const char*) { return ErrorAccessDenied; }

}  // namespace platform
