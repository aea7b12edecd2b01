// A thread that writes the pieces it is handed (WriteBehind in threads.h).
#include "platform/console.h"
#include "platform/file_os.h"
#include "platform/platform.h"
#include "platform/sink.h"
#include "platform/threads.h"

namespace platform {

namespace {

// Looks at flag for a while before the caller sleeps: a piece comes every
// few dozen microseconds, and a thread woken from sleep is often put on the
// processor of the thread that woke it, where the two then take turns.
bool SpinUntil(const std::atomic<bool>& flag, bool value)
{
    for (int i = 0; i < 4000; ++i) {
        if (flag.load(std::memory_order_acquire) == value) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return flag.load(std::memory_order_acquire) == value;
}

}  // namespace

WriteBehind::~WriteBehind()
{
    if (!thread_) return;
    Wait();
    quit_.store(true);
    PostSemaphore(go_);
    JoinThread(thread_);
    FreeSemaphore(go_);
    FreeSemaphore(done_);
}

bool WriteBehind::Start()
{
    if (thread_) return true;
    if (!go_) go_ = NewSemaphore();
    if (!done_) done_ = NewSemaphore();
    if (go_ && done_) thread_ = StartThread(&Main, this);
    return thread_ != 0;
}

void WriteBehind::Main(void* self)
{
    WriteBehind& w = *static_cast<WriteBehind*>(self);
    for (;;) {
        if (!SpinUntil(w.busy_, true)) {
            // Asleep only when Submit will see that it must wake the thread; a
            // post it makes meanwhile, or a signal, only makes the loop look again.
            w.writerAsleep_.store(true);
            if (!w.busy_.load() && !w.quit_.load()) WaitSemaphore(w.go_, -1);
            w.writerAsleep_.store(false);
        }
        if (w.quit_.load(std::memory_order_acquire)) return;
        if (!w.busy_.load(std::memory_order_acquire)) continue;
        ClearSystemError();
        ClearIoFailure();
        w.failed_ = !w.sink_->Write(w.data_, w.size_);
        w.ioResult_ = w.failed_ ? LastIoFailure() : 0;
        w.systemError_ = w.failed_ ? LastSystemError() : 0;
        w.busy_.store(false);
        if (w.callerAsleep_.load()) PostSemaphore(w.done_);
    }
}

void WriteBehind::Wait()
{
    if (SpinUntil(busy_, false)) return;
    // As in Main: a post left from before only makes the loop look again.
    callerAsleep_.store(true);
    while (busy_.load()) WaitSemaphore(done_, -1);
    callerAsleep_.store(false);
}

bool WriteBehind::Finish()
{
    Wait();
    if (!failed_) return true;
    failed_ = false;
    os::SetIoResult(ioResult_ ? ioResult_ : ErrorWriteFault);
    if (systemError_) os::NoteSystemError(systemError_);
    return false;
}

bool WriteBehind::Submit(Sink& sink, const void* data, int32_t n)
{
    if (!Finish()) return false;
    sink_ = &sink;
    data_ = data;
    size_ = n;
    busy_.store(true);
    if (writerAsleep_.load()) PostSemaphore(go_);
    return true;
}

}  // namespace platform
