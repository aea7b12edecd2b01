// Folders, attributes and file times: the real Win32 calls (W, from UTF-8).
#include "platform/platform.h"

#include "platform/fault_injection.h"
#include "platform/file_os.h"
#include "platform/win32/utf16.h"

#include "platform/win32/win.h"

namespace platform {

using win32::Utf8ToWide;

// On failure this is INVALID_FILE_ATTRIBUTES, which has all bits set, so compare with it before
// testing a single attribute.
uint32_t GetFileAttributes(const char* path) { return ::GetFileAttributesW(Utf8ToWide(path).get()); }

bool SetFileAttributes(const char* path, uint32_t attributes)
{
    return ::SetFileAttributesW(Utf8ToWide(path).get(), attributes) != 0;
}

int SetCurrentFolder(const char* path)
{
    // The converted path lives until the whole expression ends, so freeing it cannot disturb the
    // error code read here.
    return ::SetCurrentDirectoryW(Utf8ToWide(path).get()) ? 0 : static_cast<int>(::GetLastError());
}

int MakeFolder(const char* path)
{
    if (::CreateDirectoryW(Utf8ToWide(path).get(), nullptr)) return 0;
    int code = static_cast<int>(::GetLastError());
    os::NoteSystemError(code);  // the words of a tool's message
    return code;
}

bool DeleteFile(const char* path)
{
    int64_t size = os::FileSizeAt(path);
    if (!::DeleteFileW(Utf8ToWide(path).get())) return false;
    fault::FileDeleted(size);
    return true;
}

void SetFileTimeFromDos(FileRec& f, uint32_t dosDateTime)
{
    uint32_t date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
    SYSTEMTIME st = {};
    st.wYear = static_cast<WORD>(1980 + (date >> 9));
    st.wMonth = static_cast<WORD>((date >> 5) & 15);
    st.wDay = static_cast<WORD>(date & 31);
    st.wHour = static_cast<WORD>(time >> 11);
    st.wMinute = static_cast<WORD>((time >> 5) & 63);
    st.wSecond = static_cast<WORD>((time & 31) * 2);
    FILETIME local = {}, utc = {};
    // Outcomes not examined: a date that does not convert leaves a zero time.
    ::SystemTimeToFileTime(&st, &local);
    ::LocalFileTimeToFileTime(&local, &utc);
    if (f.Handle != -1) ::SetFileTime(reinterpret_cast<HANDLE>(f.Handle), nullptr, nullptr, &utc);
}

}  // namespace platform
