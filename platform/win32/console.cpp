// Console, paths, scratch folders, Ctrl-C and standard input: the real Win32 calls.
#include "platform/console.h"

#include "platform/win32/win.h"

namespace platform {

namespace {

volatile LONG g_interrupted = 0;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ::InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

}  // namespace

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

bool StdinIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int TerminalColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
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

bool PathExists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool SameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        HANDLE h = ::CreateFileA(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        BOOL ok = ::GetFileInformationByHandle(h, &info[i]);
        ::CloseHandle(h);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

int ReplaceByRename(const std::string& from, const std::string& to)
{
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0
                                                                               : static_cast<int>(::GetLastError());
}

void CatchInterrupt() { ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE); }
bool InterruptRequested() { return ::InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }
void RequestInterrupt() { ::InterlockedExchange(&g_interrupted, 1); }
void ClearInterrupt() { ::InterlockedExchange(&g_interrupted, 0); }

int32_t ReadStdin(void* buf, int32_t n)
{
    DWORD got = 0;
    if (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, static_cast<DWORD>(n), &got, nullptr))
        return static_cast<int32_t>(got);
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe whose writer is done
}

std::string SystemErrorText(int code)
{
    char text[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    return n > 0 ? std::string(text, n) : "error " + std::to_string(code);
}

bool IsDiskFullError(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

}  // namespace platform
