// Threads for the parallel extraction: start and join, a counting semaphore
// whose wait can give up after a time, and the number of processors.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

// Per-thread variables: SETUP_THREAD_LOCAL(int) g_result = 0; declares one.
// GCC's and Clang's __thread where there is one: it takes only
// constant-initialized variables, so reaching one declared extern needs no
// check for a per-thread initializer, as thread_local's would. On Windows the
// compiler's thread-local storage goes through the posix thread library,
// about 90 KB more in Setup, so there a variable is a PerThread below, a word
// in a block that each thread has through one Win32 fiber-local slot (a
// thread not started by StartThread gets its block at its first use).
#ifdef _WIN32
#define SETUP_THREAD_LOCAL(type) ::platform::PerThread<type>
#elif defined(__GNUC__)
#define SETUP_THREAD_LOCAL(type) __thread type
#else
#define SETUP_THREAD_LOCAL(type) thread_local type
#endif

namespace platform {

#ifdef _WIN32
// The calling thread's word for a variable; index is the variable's place in
// the block, taken at its first write (0: none yet, so every word is 0).
uintptr_t ReadThreadWord(const std::atomic<uint32_t>& index);
void WriteThreadWord(std::atomic<uint32_t>& index, uintptr_t word);

// A variable of pointer size or less with a value per thread. A new thread's
// block is all zeros, so the word holds the value's difference from the
// initial one: a thread that never wrote it reads the initial value.
template <typename T>
class PerThread {
    static_assert(sizeof(T) <= sizeof(uintptr_t) && std::is_trivially_copyable<T>::value,
                  "a per-thread value fits one word");

public:
    constexpr PerThread(T initial) : initial_(initial) {}
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    operator T() const { return FromWord(ReadThreadWord(index_) ^ ToWord(initial_)); }
    PerThread& operator=(T value)
    {
        WriteThreadWord(index_, ToWord(value) ^ ToWord(initial_));
        return *this;
    }

private:
    static uintptr_t ToWord(T v)
    {
        if constexpr (std::is_pointer<T>::value) {
            return reinterpret_cast<uintptr_t>(v);
        } else {
            return static_cast<uintptr_t>(v);
        }
    }
    static T FromWord(uintptr_t w)
    {
        if constexpr (std::is_pointer<T>::value) {
            return reinterpret_cast<T>(w);
        } else if constexpr (std::is_same<T, bool>::value) {
            return w != 0;
        } else {
            return static_cast<T>(w);
        }
    }

    T initial_;
    std::atomic<uint32_t> index_{0};
};
#endif

using ThreadHandle = intptr_t;  // 0: none
using SemaphoreHandle = intptr_t;

// Runs run(arg) on a new thread with its own per-thread variables, all at
// their initial values; 0 when no thread could be started. Threads started
// otherwise share the main thread's on Windows.
ThreadHandle StartThread(void (*run)(void*), void* arg);
// Waits for the thread's end and releases it.
void JoinThread(ThreadHandle thread);

// A semaphore with count 0; 0 when none could be made.
SemaphoreHandle NewSemaphore();
void FreeSemaphore(SemaphoreHandle sem);
void PostSemaphore(SemaphoreHandle sem);
// Takes one count, waiting up to timeoutMs for it (negative: as long as it
// takes); false when the time ran out.
bool WaitSemaphore(SemaphoreHandle sem, int32_t timeoutMs);
// The same, but on Windows also false as soon as a message (posted or sent
// from another thread) waits for the calling thread, which should then take
// it. Elsewhere the same as WaitSemaphore: there no thread sends another one
// messages.
bool WaitSemaphoreOrMessage(SemaphoreHandle sem, int32_t timeoutMs);

// Processors this process may run on (at least 1).
int ProcessorCount();

class Sink;

// Writes to one sink at a time on a thread of its own, one piece in flight,
// so that the caller goes on while the system copies. A piece's bytes must
// stay as they are until the next Submit or Finish returns. A failed piece
// is reported by the Submit or Finish after it, with IoResult and
// LastSystemError set on the calling thread as the write would have set them.
class WriteBehind {
public:
    WriteBehind() = default;
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    ~WriteBehind();
    // Starts the thread when there is none: false when none could start.
    bool Start();
    // Waits for the piece before; hands this one on unless that one failed.
    bool Submit(Sink& sink, const void* data, int32_t n);
    // Waits for the piece in flight, if any.
    bool Finish();

private:
    static void Main(void* self);
    void Wait();
    ThreadHandle thread_ = 0;
    SemaphoreHandle go_ = 0;
    SemaphoreHandle done_ = 0;
    std::atomic<bool> busy_{false};  // a piece is handed and not yet written
    std::atomic<bool> quit_{false};
    // Who may be asleep on a semaphore (stores and loads in one order).
    std::atomic<bool> writerAsleep_{false};
    std::atomic<bool> callerAsleep_{false};
    Sink* sink_ = nullptr;
    const void* data_ = nullptr;
    int32_t size_ = 0;
    bool failed_ = false;
    int ioResult_ = 0;
    int systemError_ = 0;
};

}  // namespace platform
