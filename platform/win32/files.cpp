// Run-time library file records over Win32 file handles.
#include "platform/platform.h"

#include <atomic>
#include <cstring>

#include "platform/fault_injection.h"
#include "platform/file_os.h"
#include "platform/threads.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

namespace platform {

namespace {

// Per thread: each worker of a parallel extraction has its own pending result.
SETUP_THREAD_LOCAL(int) g_ioResult = 0;
SETUP_THREAD_LOCAL(int) g_lastFailure = 0;
// A setting, not a result: one for the process.
// Set by readers on any thread; only ever read back whole.
std::atomic<int> g_fileMode{2};

// The bound name for the W calls. A record never assigned opens nothing, as
// an empty name would.
std::unique_ptr<wchar_t[]> BoundName(const FileRec& f) { return win32::Utf8ToWide(f.Name ? f.Name.get() : ""); }

HANDLE H(const FileRec& f) { return reinterpret_cast<HANDLE>(f.Handle); }
void SetResult(int code)
{
    g_ioResult = code;
    if (code != 0) g_lastFailure = code;
}
int LastError()
{
    // Read before anything else runs, since another system call could replace it.
    int code = static_cast<int>(::GetLastError());
    os::NoteSystemError(code);
    return code;
}

}  // namespace

namespace os {

#ifdef SETUP_FAULT_INJECTION
int64_t FileSizeAt(const char* path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(win32::Utf8ToWide(path).get(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return 0;
    return int64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}
#endif

void SetIoResult(int code) { SetResult(code); }

int Seek(FileRec& f, int64_t pos)
{
    LARGE_INTEGER to;
    to.QuadPart = pos;
    return ::SetFilePointerEx(H(f), to, nullptr, FILE_BEGIN) ? 0 : LastError();
}

// Reads up to n bytes at an absolute offset, looping over short reads. It reports through error
// and leaves IoResult alone; a short count with error 0 means the file ended. On a synchronous
// handle the read still moves the file pointer, so sequential reading afterwards needs a Seek.
int32_t ReadAt(FileRec& f, void* buf, int32_t n, int64_t offset, int& error)
{
    auto* p = static_cast<unsigned char*>(buf);
    int32_t done = 0;
    error = 0;
    while (done < n) {
        OVERLAPPED at = {};
        // The 64-bit position travels in two halves: 0x100000005 gives Offset 5 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset + done) >> 32);
        DWORD got = 0;
        if (!::ReadFile(H(f), p + done, static_cast<DWORD>(n - done), &got, &at)) {
            int code = LastError();
            // With an OVERLAPPED position, reading at the end of the file fails with this code
            // instead of succeeding with no bytes, so it counts as a normal end.
            if (code != ERROR_HANDLE_EOF) error = code;
            return done + static_cast<int32_t>(got);
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

}  // namespace os

void AssignFile(FileRec& f, const char* path)
{
    // -1 marks a record with no open handle. A handle still open here is not closed, so CloseFile
    // must come first.
    f.Handle = -1;
    size_t size = std::strlen(path) + 1;
    std::unique_ptr<char[]> name(new char[size]);
    std::memcpy(name.get(), path, size);
    // The old name is freed only after the copy is made, so path may point into it.
    f.Name = std::move(name);
    os::StopReading(f);
}

void OpenForReading(FileRec& f)
{
    // Deleting stays allowed: the launcher's last-chance handler deletes its
    // scratch archive while the unpack holds it open.
    HANDLE h = ::CreateFileW(BoundName(f).get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SetResult(LastError());
    f.Handle = reinterpret_cast<intptr_t>(h);
    os::StartReading(f);
    SetResult(0);
}

void CreateForWriting(FileRec& f)
{
    f.Borrowed = false;
    HANDLE h = ::CreateFileW(BoundName(f).get(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return SetResult(LastError());
    f.Handle = reinterpret_cast<intptr_t>(h);
    f.Reading = false;
    SetResult(0);
    fault::AfterCreate(f.Name ? f.Name.get() : "");
}

void ReadExact(FileRec& f, void* buf, int32_t n)
{
    int32_t got = ReadBlock(f, buf, n);
    // An error already recorded is kept; only a short read without one becomes ErrorReadFault.
    if (g_ioResult == 0 && got != n) SetResult(ErrorReadFault);
}

int32_t WriteBlock(FileRec& f, const void* buf, int32_t n)
{
    if (!fault::BeforeWrite(true, n)) {
        os::NoteSystemError(ERROR_DISK_FULL);
        SetResult(ErrorDiskFull);
        return 0;
    }
    if (f.Handle == -1) {
        SetResult(ErrorNotOpen);
        return 0;
    }
    DWORD put = 0;
    if (n <= 0) {
        SetResult(0);
        return 0;
    }
    if (!::WriteFile(H(f), buf, static_cast<DWORD>(n), &put, nullptr)) {
        SetResult(LastError());
        return static_cast<int32_t>(put);
    }
    SetResult(put == static_cast<DWORD>(n) ? 0 : ErrorWriteFault);
    return static_cast<int32_t>(put);
}

void CloseFile(FileRec& f)
{
    if (os::CloseHeld(f)) return;
    if (f.Handle == -1) return SetResult(ErrorNotOpen);
    BOOL ok = ::CloseHandle(H(f));
    f.Handle = -1;
    os::StopReading(f);
    SetResult(ok ? 0 : LastError());
}

void EraseFile(FileRec& f)
{
    int64_t size = f.Name ? os::FileSizeAt(f.Name.get()) : 0;
    bool deleted = ::DeleteFileW(BoundName(f).get()) != 0;
    SetResult(deleted ? 0 : LastError());
    if (deleted) fault::FileDeleted(size);
}

int64_t FileSizeOf(FileRec& f)
{
    LARGE_INTEGER size;
    if (f.Handle == -1) RaiseIoError(ErrorNotOpen);
    if (f.RegionLength >= 0) {  // a held region (HeldFile)
        SetResult(0);
        return f.RegionLength;
    }
    if (!::GetFileSizeEx(H(f), &size)) RaiseIoError(LastError());
    SetResult(0);
    return size.QuadPart;
}

// Reading takes the result: a second call gives 0, so a caller that needs the code twice must keep
// it.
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
