#include "platform/threads.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

namespace platform {

namespace {

struct Start {
    void (*Run)(void*);
    void* Arg;
};

void* ThreadMain(void* p)
{
    // Copied and freed first, so the record doesn't stay allocated while Run works.
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.Run(start.Arg);
    return nullptr;
}

}  // namespace

ThreadHandle StartThread(void (*run)(void*), void* arg)
{
    Start* start = new (std::nothrow) Start{run, arg};
    pthread_t* thread = new (std::nothrow) pthread_t;
    // On failure no thread exists to free the record, so both are deleted here; on success it
    // belongs to ThreadMain.
    if (!start || !thread || pthread_create(thread, nullptr, &ThreadMain, start) != 0) {
        delete start;
        delete thread;
        return 0;
    }
    return reinterpret_cast<ThreadHandle>(thread);
}

void JoinThread(ThreadHandle handle)
{
    pthread_t* thread = reinterpret_cast<pthread_t*>(handle);
    if (!thread) return;
    pthread_join(*thread, nullptr);
    delete thread;
}

SemaphoreHandle NewSemaphore()
{
    sem_t* sem = new (std::nothrow) sem_t;
    if (!sem || sem_init(sem, 0, 0) != 0) {
        delete sem;
        return 0;
    }
    return reinterpret_cast<SemaphoreHandle>(sem);
}

void FreeSemaphore(SemaphoreHandle handle)
{
    sem_t* sem = reinterpret_cast<sem_t*>(handle);
    if (!sem) return;
    sem_destroy(sem);
    delete sem;
}

void PostSemaphore(SemaphoreHandle handle) { sem_post(reinterpret_cast<sem_t*>(handle)); }

bool WaitSemaphore(SemaphoreHandle handle, int32_t timeoutMs)
{
    sem_t* sem = reinterpret_cast<sem_t*>(handle);
    if (timeoutMs < 0) {
        // A wait without limit resumes after a signal.
        while (sem_wait(sem) != 0)
            if (errno != EINTR) return false;
        return true;
    }
    struct timespec until;
    // sem_timedwait takes a point in real time, with nanoseconds below one second. At 10.7 s, 1500
    // ms gives 11 s and 1200000000 ns, carried to 12 s and 200000000 ns.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += long(timeoutMs % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // A signal (Ctrl-C) ends the wait early, so that the caller sees it at once.
    return sem_timedwait(sem, &until) == 0;
}

bool WaitSemaphoreOrMessage(SemaphoreHandle sem, int32_t timeoutMs) { return WaitSemaphore(sem, timeoutMs); }

int ProcessorCount()
{
#ifdef CPU_COUNT
    cpu_set_t set;
    // The affinity mask can allow fewer processors than are online; if it can't be read, the
    // online count serves.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace platform
