// Threads for the parallel extraction: start and join, a counting semaphore
// whose wait can give up after a time, and the number of processors.
#pragma once

#include <cstdint>

// Per-thread variables, and whether there are threads at all. Windows builds
// take one entry after another for now: there the compiler's thread-local
// storage goes through the posix thread library, which would add about
// 90 KB to Setup, so per-thread variables stay plain ones and no worker starts.
// Elsewhere GCC's and Clang's __thread where they have it: it takes only
// constant-initialized variables, so reaching one declared extern needs no
// check for a per-thread initializer, as thread_local's would.
#ifdef _WIN32
#define SETUP_THREAD_LOCAL
#elif defined(__GNUC__)
#define SETUP_THREAD_LOCAL __thread
#else
#define SETUP_THREAD_LOCAL thread_local
#endif

namespace platform {

#ifdef _WIN32
constexpr bool ThreadsAvailable = false;
#else
constexpr bool ThreadsAvailable = true;
#endif

using ThreadHandle = intptr_t;  // 0: none
using SemaphoreHandle = intptr_t;

// Runs run(arg) on a new thread; 0 when no thread could be started.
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

// Processors this process may run on (at least 1).
int ProcessorCount();

}  // namespace platform
