#include "platform/threads.h"

#include <new>

#include "platform/win32/win.h"

namespace platform {

namespace {

struct Start {
    void (*Run)(void*);
    void* Arg;
};

DWORD WINAPI ThreadMain(LPVOID p)
{
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.Run(start.Arg);
    return 0;
}

}  // namespace

ThreadHandle StartThread(void (*run)(void*), void* arg)
{
    Start* start = new (std::nothrow) Start{run, arg};
    if (!start) return 0;
    HANDLE thread = CreateThread(nullptr, 0, &ThreadMain, start, 0, nullptr);
    if (!thread) {
        delete start;
        return 0;
    }
    return reinterpret_cast<ThreadHandle>(thread);
}

void JoinThread(ThreadHandle thread)
{
    if (!thread) return;
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
}

SemaphoreHandle NewSemaphore()
{
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    return reinterpret_cast<SemaphoreHandle>(sem);
}

void FreeSemaphore(SemaphoreHandle sem)
{
    if (sem) CloseHandle(reinterpret_cast<HANDLE>(sem));
}

void PostSemaphore(SemaphoreHandle sem) { ReleaseSemaphore(reinterpret_cast<HANDLE>(sem), 1, nullptr); }

bool WaitSemaphore(SemaphoreHandle sem, int32_t timeoutMs)
{
    DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    return WaitForSingleObject(reinterpret_cast<HANDLE>(sem), ms) == WAIT_OBJECT_0;
}

int ProcessorCount()
{
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace platform
