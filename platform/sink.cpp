// The sinks that leave nothing on disk (sink.h), and the last system error
// code of a file operation, which a tool shows as the reason a write failed.
#include "platform/sink.h"

#include <cstring>
#include <new>

#include "platform/console.h"
#include "platform/fault_injection.h"
#include "platform/file_os.h"
#include "platform/threads.h"

#ifdef _WIN32
#include "platform/win32/win.h"
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace platform {

namespace os {

namespace {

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

void NoteSystemError(int code) { g_lastSystemError = code; }

}  // namespace os

bool DiscardSink::Write(const void*, int32_t n) { return fault::BeforeWrite(false, n); }

bool StdoutSink::Write(const void* data, int32_t n)
{
    if (!fault::BeforeWrite(false, n)) return false;
    int code = n > 0 ? os::WriteStdout(data, n) : 0;
    if (code != 0) os::NoteSystemError(code);
    return code == 0;
}

Sink::Opened MemorySink::Open()
{
    size_ = 0;
    return Opened::Ready;
}

bool MemorySink::Write(const void* data, int32_t n)
{
    if (!fault::BeforeWrite(false, n)) return false;
    size_t count = static_cast<size_t>(n);
    if (count > limit_ - size_) return false;
    if (count > room_ - size_) {
        size_t room = room_ ? room_ : 4096;
        while (room - size_ < count) room = room > limit_ / 2 ? limit_ : room * 2;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[room]);
        if (!grown) return false;
        if (size_) std::memcpy(grown.get(), data_.get(), size_);
        data_ = std::move(grown);
        room_ = room;
    }
    if (count) std::memcpy(data_.get() + size_, data, count);
    size_ += count;
    return true;
}

void ClearSystemError() { os::g_lastSystemError = 0; }
int LastSystemError() { return os::g_lastSystemError; }

}  // namespace platform
