#include "platform/threads.h"

#include <new>

#include "platform/win32/win.h"

namespace platform {

namespace {

// Words in each thread's block: one per per-thread variable of the program.
constexpr uint32_t kThreadWords = 16;

// The fiber-local slot plus one (0: none taken yet), and the words handed
// out to variables so far. Fiber-local rather than thread-local storage for
// its callback at a thread's end, which frees the block of a thread that
// was not started here.
std::atomic<uint32_t> g_slot{0};
uint32_t g_wordsTaken = 0;
// Guards the two above while they change, which is rare: at the first
// slot's taking and at each variable's first write.
std::atomic<bool> g_taking{false};
// The main thread's block: what it wrote before any slot was taken stays.
// It belongs to the first thread that looks at its words (in our programs
// the main thread, before any other is started) until that thread ends.
uintptr_t g_mainWords[kThreadWords];
std::atomic<DWORD> g_mainThread{0};

bool IsMainThread()
{
    DWORD self = ::GetCurrentThreadId();
    DWORD owner = g_mainThread.load(std::memory_order_relaxed);
    if (owner != 0) return owner == self;
    return g_mainThread.compare_exchange_strong(owner, self) || owner == self;
}

class TakingLock {
public:
    TakingLock()
    {
        while (g_taking.exchange(true, std::memory_order_acquire)) ::Sleep(0);
    }
    ~TakingLock() { g_taking.store(false, std::memory_order_release); }
};

// At the end of a thread that was given its block at its first look. The
// main block goes back to its first state, for whichever thread looks next
// (a thread's number may be used again).
void WINAPI FreeWords(void* words)
{
    if (words != g_mainWords) {
        delete[] static_cast<uintptr_t*>(words);
        return;
    }
    for (uintptr_t& w : g_mainWords) w = 0;
    g_mainThread.store(0);
}

bool HaveSlot()
{
    if (g_slot.load(std::memory_order_acquire) != 0) return true;
    TakingLock lock;
    if (g_slot.load(std::memory_order_relaxed) != 0) return true;
    DWORD slot = ::FlsAlloc(&FreeWords);
    if (slot == FLS_OUT_OF_INDEXES) return false;
    g_slot.store(slot + 1, std::memory_order_release);
    return true;
}

// The calling thread's block. A thread started here has one on its stack; a
// thread of the caller's own (a library user's) gets one of its own at its
// first look, so that its engine state is apart from every other thread's
// as well. Only when that cannot be had does it share the main block.
uintptr_t* Words()
{
    uint32_t slot = g_slot.load(std::memory_order_acquire);
    if (slot == 0 && IsMainThread()) return g_mainWords;
    // FlsGetValue clears the last error, which a caller may not have read yet.
    DWORD error = ::GetLastError();
    void* words = slot != 0 ? ::FlsGetValue(slot - 1) : nullptr;
    if (!words && HaveSlot()) {
        slot = g_slot.load(std::memory_order_acquire);
        words = IsMainThread() ? g_mainWords : new (std::nothrow) uintptr_t[kThreadWords]();
        if (words && !::FlsSetValue(slot - 1, words)) {
            if (words != g_mainWords) delete[] static_cast<uintptr_t*>(words);
            words = nullptr;
        }
    }
    ::SetLastError(error);
    return words ? static_cast<uintptr_t*>(words) : g_mainWords;
}

struct Start {
    void (*Run)(void*);
    void* Arg;
};

DWORD WINAPI ThreadMain(LPVOID p)
{
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    uintptr_t words[kThreadWords] = {};
    ::FlsSetValue(g_slot.load(std::memory_order_acquire) - 1, words);
    start.Run(start.Arg);
    // Not the callback's to free.
    ::FlsSetValue(g_slot.load(std::memory_order_acquire) - 1, nullptr);
    return 0;
}

}  // namespace

uintptr_t ReadThreadWord(const std::atomic<uint32_t>& index)
{
    uint32_t i = index.load(std::memory_order_acquire);
    return i == 0 ? 0 : Words()[i - 1];
}

void WriteThreadWord(std::atomic<uint32_t>& index, uintptr_t word)
{
    uint32_t i = index.load(std::memory_order_acquire);
    if (i == 0) {
        TakingLock lock;
        i = index.load(std::memory_order_relaxed);
        if (i == 0) {
            // More variables than words is a fault of this program, not of
            // its input: stop at once rather than share a word.
            if (g_wordsTaken == kThreadWords) ::FatalAppExitW(0, L"per-thread words exhausted");
            i = ++g_wordsTaken;
            index.store(i, std::memory_order_release);
        }
    }
    Words()[i - 1] = word;
}

ThreadHandle StartThread(void (*run)(void*), void* arg)
{
    if (!HaveSlot()) return 0;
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

bool WaitSemaphoreOrMessage(SemaphoreHandle sem, int32_t timeoutMs)
{
    DWORD ms = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    HANDLE h = reinterpret_cast<HANDLE>(sem);
    // Input already seen but not yet taken counts too.
    return MsgWaitForMultipleObjectsEx(1, &h, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0;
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
