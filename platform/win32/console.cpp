// Console, paths, scratch folders, Ctrl-C and standard input: the real Win32
// calls (W, from and to UTF-8).
#include "platform/console.h"

#include <cstdlib>

#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

namespace platform {

namespace {

using win32::Utf8ToWide;

// Measures with a call that is given no room, then converts into a string of that size and cuts it
// to the count written. A count that doesn't stay below the measured size gives an empty string.
std::string Utf8Of(const wchar_t* wide, DWORD length)
{
    char small[1];
    size_t needed = win32::WideToUtf8(wide, static_cast<int>(length), small, 0);
    std::string text(needed, '\0');
    size_t written = win32::WideToUtf8(wide, static_cast<int>(length), &text[0], needed);
    text.resize(written < needed ? written : 0);
    return text;
}

// Set on the console event's thread and read on others, hence the interlocked access throughout.
volatile LONG g_interrupted = 0;
UINT g_savedOutputCodePage = 0;

void RestoreOutputCodePage() { ::SetConsoleOutputCP(g_savedOutputCodePage); }

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // FALSE passes other events, such as closing the console, to the next handler. TRUE below
    // keeps the default handler from ending the process.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    ::InterlockedExchange(&g_interrupted, 1);
    return TRUE;
}

}  // namespace

std::string CurrentFolder()
{
    wchar_t buf[MAX_PATH + 1];
    // When the buffer is too small the call returns the size it needs, not a length, so a result
    // of MAX_PATH + 1 or more means buf holds no path. FullPath and MakePrivateTempFolder test for
    // the same.
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, buf);
    return (n > 0 && n < MAX_PATH + 1) ? Utf8Of(buf, n) : std::string();
}

bool StderrIsTerminal()
{
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, so redirected output counts as no terminal.
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void UseUtf8Console()
{
    UINT current = ::GetConsoleOutputCP();  // 0: no console
    // The code page belongs to the console and would outlast this process. The restore at exit is
    // registered only if it was really changed.
    if (current == 0 || current == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8)) return;
    g_savedOutputCodePage = current;
    std::atexit(&RestoreOutputCodePage);
}

bool StdoutIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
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
    // Both edges are inclusive: 0 to 119 makes 120 columns. This is the visible window, not the
    // wider buffer behind it.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::string FullPath(const std::string& path)
{
    wchar_t buf[MAX_PATH + 1];
    // An empty path stands for the current folder. The path need not exist, as only its text is
    // worked out.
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
        // The process id keeps concurrent processes apart, and attempt changes the name even when
        // the tick count hasn't moved.
        std::string folder = base + "setupzip-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount() + attempt);
        if (::CreateDirectoryW(Utf8ToWide(folder.c_str()).get(), nullptr)) return folder + '\\';
        // Any other error would most likely meet the next name too, so the loop gives up at once.
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

// Removes only an empty folder; its contents have to be deleted before.
bool RemoveFolder(const std::string& path) { return ::RemoveDirectoryW(Utf8ToWide(path.c_str()).get()) != 0; }

// True for files and folders alike; false also when the attributes can't be read.
bool PathExists(const std::string& path) { return ::GetFileAttributesW(Utf8ToWide(path.c_str()).get()) != INVALID_FILE_ATTRIBUTES; }

bool SameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        // Access 0 asks only for information, and sharing everything lets files in use be opened.
        // Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened.
        HANDLE h = ::CreateFileW(Utf8ToWide(paths[i]->c_str()).get(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        BOOL ok = ::GetFileInformationByHandle(h, &info[i]);
        ::CloseHandle(h);
        if (!ok) return false;
    }
    // Volume and file index identify the file itself, so different spellings of a path and hard
    // links compare equal.
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

int ReplaceByRename(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move of a file to another volume fails instead of turning
    // into a copy.
    BOOL moved = ::MoveFileExW(Utf8ToWide(from.c_str()).get(), Utf8ToWide(to.c_str()).get(), MOVEFILE_REPLACE_EXISTING);
    return moved ? 0 : static_cast<int>(::GetLastError());
}

void CatchInterrupt() { ::SetConsoleCtrlHandler(&OnConsoleEvent, TRUE); }
void ReleaseInterrupt() { ::SetConsoleCtrlHandler(&OnConsoleEvent, FALSE); }
bool InterruptRequested() { return ::InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }
void RequestInterrupt() { ::InterlockedExchange(&g_interrupted, 1); }
void ClearInterrupt() { ::InterlockedExchange(&g_interrupted, 0); }
int InterruptExitStatus() { return 130; }
const char* InterruptName() { return ""; }
void IgnoreBrokenPipe() {}

int32_t ReadStdin(void* buf, int32_t n)
{
    DWORD got = 0;
    if (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, static_cast<DWORD>(n), &got, nullptr))
        return static_cast<int32_t>(got);
    // The end of a pipe arrives as an error but is reported as 0, like the end of a file; -1 is
    // left for real failures.
    return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe whose writer is done
}

std::string SystemErrorText(int code)
{
    wchar_t text[512];
    // System texts may hold inserts such as %1; with no arguments to fill them, they must be left
    // as they are. The line end and full stop are trimmed below so that the text fits into a
    // sentence.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), 0, text, 512, nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' || text[n - 1] == L'.')) --n;
    std::string utf8 = n > 0 ? Utf8Of(text, n) : std::string();
    // A code without a text still yields something to show, such as "error 12345".
    return utf8.empty() ? "error " + std::to_string(code) : utf8;
}

bool IsDiskFullError(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

}  // namespace platform
