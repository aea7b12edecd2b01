// Sinks: outputs that the engine creates, writes and closes like files but
// that leave nothing on disk: one discards its bytes (setupzip test), one
// hands them to standard output (setupzip extract -p). A file record is bound
// to a sink by its name; the file operations ask here first.
// Also the last system error code of a file operation, which a tool shows
// as the reason a write failed.
#include <cstring>

#include "platform/console.h"
#include "platform/file_os.h"
#include "platform/threads.h"

#ifdef _WIN32
#include "platform/win32/win.h"
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace platform {

// Characters no file name on Windows may hold, and never a path a tool passes
// on POSIX (it passes absolute paths).
const char DiscardSinkPath[] = "<discard>";
const char StdoutSinkPath[] = "<stdout>";

namespace os {

namespace {

// Below -1 (a closed record) and never a handle of a real file.
constexpr intptr_t kDiscardHandle = -2;
constexpr intptr_t kStdoutHandle = -3;

SETUP_THREAD_LOCAL(int) g_lastSystemError = 0;  // per thread, as the I/O result

// 0 or the system's error code.
int WriteStdout(const void* buf, int32_t n)
{
#ifdef _WIN32
    DWORD put = 0;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!::WriteFile(out, buf, static_cast<DWORD>(n), &put, nullptr)) return static_cast<int>(::GetLastError());
    return put == static_cast<DWORD>(n) ? 0 : ErrorWriteFault;
#else
    auto* p = static_cast<const unsigned char*>(buf);
    int32_t done = 0;
    while (done < n) {
        ssize_t put = ::write(STDOUT_FILENO, p + done, static_cast<size_t>(n - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : ErrorWriteFault;
        done += static_cast<int32_t>(put);
    }
    return 0;
#endif
}

}  // namespace

bool IsSinkName(const char* name)
{
    return name && (std::strcmp(name, DiscardSinkPath) == 0 || std::strcmp(name, StdoutSinkPath) == 0);
}

bool IsSink(const FileRec& f) { return f.Handle == kDiscardHandle || f.Handle == kStdoutHandle; }

bool OpenSink(FileRec& f)
{
    const char* name = f.Name ? f.Name.get() : nullptr;
    if (!IsSinkName(name)) return false;
    f.Handle = std::strcmp(name, DiscardSinkPath) == 0 ? kDiscardHandle : kStdoutHandle;
    f.Reading = false;
    SetIoResult(0);
    return true;
}

int32_t WriteSink(FileRec& f, const void* buf, int32_t n)
{
    int code = f.Handle == kStdoutHandle && n > 0 ? WriteStdout(buf, n) : 0;
    if (code != 0) NoteSystemError(code);
    SetIoResult(code == 0 ? 0 : ErrorWriteFault);
    return code == 0 ? n : 0;
}

void CloseSink(FileRec& f)
{
    f.Handle = -1;
    SetIoResult(0);
}

void NoteSystemError(int code) { g_lastSystemError = code; }

}  // namespace os

bool DiscardsWrites(const FileRec& f) { return f.Handle == os::kDiscardHandle; }

void ClearSystemError() { os::g_lastSystemError = 0; }
int LastSystemError() { return os::g_lastSystemError; }

}  // namespace platform
