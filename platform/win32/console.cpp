// Console, paths and scratch folders: the real Win32 calls (W, from and to UTF-8).
#include "platform/console.h"

#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

namespace platform {

namespace {

using win32::Utf8ToWide;

std::string Utf8Of(const wchar_t* wide, DWORD length)
{
    char small[1];
    size_t needed = win32::WideToUtf8(wide, static_cast<int>(length), small, 0);
    std::string text(needed, '\0');
    size_t written = win32::WideToUtf8(wide, static_cast<int>(length), &text[0], needed);
    text.resize(written < needed ? written : 0);
    return text;
}

}  // namespace

std::string CurrentFolder()
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, buf);
    return (n > 0 && n < MAX_PATH + 1) ? Utf8Of(buf, n) : std::string();
}

bool StderrIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string FullPath(const std::string& path)
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = ::GetFullPathNameW(Utf8ToWide(path.empty() ? "." : path.c_str()).get(), MAX_PATH + 1, buf, nullptr);
    return (n > 0 && n < MAX_PATH + 1) ? Utf8Of(buf, n) : std::string();
}

std::string MakePrivateTempFolder()
{
    wchar_t wideBase[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, wideBase);
    if (n == 0 || n >= MAX_PATH + 1) return std::string();
    std::string base = Utf8Of(wideBase, n);
    // CreateDirectoryW fails on an existing name, so a name taken by another process is skipped.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string folder = base + "setupzip-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount() + attempt);
        if (::CreateDirectoryW(Utf8ToWide(folder.c_str()).get(), nullptr)) return folder + '\\';
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

bool RemoveFolder(const std::string& path) { return ::RemoveDirectoryW(Utf8ToWide(path.c_str()).get()) != 0; }

}  // namespace platform
