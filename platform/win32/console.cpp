// Console, paths and scratch folders: the real Win32 calls.
#include "platform/console.h"

#include "platform/win32/win.h"

namespace platform {

std::string CurrentFolder()
{
    char buf[MAX_PATH + 1];
    DWORD n = ::GetCurrentDirectoryA(sizeof buf, buf);
    return (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string();
}

bool StderrIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string FullPath(const std::string& path)
{
    char buf[MAX_PATH + 1];
    DWORD n = ::GetFullPathNameA(path.empty() ? "." : path.c_str(), sizeof buf, buf, nullptr);
    return (n > 0 && n < sizeof buf) ? std::string(buf, n) : std::string();
}

std::string MakePrivateTempFolder()
{
    char base[MAX_PATH + 1];
    DWORD n = ::GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base) return std::string();
    // CreateDirectoryA fails on an existing name, so a name taken by another process is skipped.
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        std::string folder = std::string(base) + "setupzip-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount() + attempt);
        if (::CreateDirectoryA(folder.c_str(), nullptr)) return folder + '\\';
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

bool RemoveFolder(const std::string& path) { return ::RemoveDirectoryA(path.c_str()) != 0; }

}  // namespace platform
