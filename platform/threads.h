// Threads for the parallel extraction: start and join, a counting semaphore
// whose wait can give up after a time, and the number of processors.
#pragma once

#include <cstdint>

namespace platform {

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
