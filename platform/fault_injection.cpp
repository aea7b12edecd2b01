// The test builds' faults (fault_injection.h): counters shared by every
// thread, set from the environment once at start or by a test in the process.
#include "platform/fault_injection.h"

#ifdef SETUP_FAULT_INJECTION

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

#ifdef _WIN32
#include "platform/win32/win.h"
#else
#include <csignal>
#include <ctime>
#endif

namespace platform::fault {

namespace {

constexpr int kMaxStops = 8;

std::atomic<int64_t> g_quota{-1};
std::atomic<int64_t> g_held{0};  // bytes the files hold, as the quota counts them
std::atomic<int64_t> g_written{0};
std::atomic<int64_t> g_interruptAfter{-1};
std::atomic<bool> g_interruptOnCreate{false};
std::atomic<bool> g_latestFirst{false};
std::atomic<int64_t> g_holdBeforeEntry{-1};
std::atomic<void (*)(const char*)> g_createHook{nullptr};
std::atomic<int64_t> g_temporaryNext{-1};
int64_t g_stops[kMaxStops];
std::atomic<int> g_stopCount{0};
std::atomic<int> g_stopsDone{0};

int64_t Number(const char* text) { return text ? std::strtoll(text, nullptr, 10) : -1; }

void StopProcess()
{
#ifndef _WIN32
    std::raise(SIGSTOP);
#endif
}

// Read once, before any thread starts.
struct FromEnvironment {
    FromEnvironment()
    {
        g_quota = Number(std::getenv("SETUP_FAULT_WRITE_QUOTA"));
        g_interruptAfter = Number(std::getenv("SETUP_FAULT_INTERRUPT_AFTER"));
        const char* workers = std::getenv("SETUP_FAULT_WORKERS");
        g_latestFirst = workers && std::strcmp(workers, "latest-first") == 0;
        g_holdBeforeEntry = Number(std::getenv("SETUP_FAULT_HOLD_BEFORE_ENTRY"));
        int n = 0;
        for (const char* p = std::getenv("SETUP_FAULT_STOP_AFTER"); p && *p && n < kMaxStops;) {
            char* end = nullptr;
            g_stops[n++] = std::strtoll(p, &end, 10);
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p) break;
        }
        g_stopCount = n;
    }
} g_fromEnvironment;

}  // namespace

void SetWriteQuota(int64_t bytes)
{
    g_held = 0;
    g_quota = bytes;
}
void SetInterruptAfter(int64_t bytes)
{
    g_written = 0;
    g_interruptAfter = bytes;
}
void SetInterruptOnCreate(bool on) { g_interruptOnCreate = on; }
void SetWorkersLatestFirst(bool on) { g_latestFirst = on; }
void SetCreateHook(void (*hook)(const char* path)) { g_createHook = hook; }
void SetTemporaryNumbers(int64_t first) { g_temporaryNext = first; }
bool WorkersLatestFirst() { return g_latestFirst.load(); }
void SetHoldBeforeEntry(int64_t entry) { g_holdBeforeEntry = entry; }
int64_t HoldBeforeEntry() { return g_holdBeforeEntry.load(); }
int64_t FreeUnderQuota()
{
    int64_t quota = g_quota.load();
    return quota < 0 ? -1 : std::max<int64_t>(0, quota - g_held.load());
}

void Reset()
{
    g_quota = -1;
    g_held = 0;
    g_written = 0;
    g_interruptAfter = -1;
    g_interruptOnCreate = false;
    g_latestFirst = false;
    g_holdBeforeEntry = -1;
    g_createHook = nullptr;
    g_temporaryNext = -1;
    g_stopCount = 0;
    g_stopsDone = 0;
}

bool BeforeWrite(bool toFile, int64_t n)
{
    if (toFile && g_quota.load() >= 0) {
        if (g_held.fetch_add(n) + n > g_quota.load()) {
            g_held.fetch_sub(n);
            return false;
        }
    }
    int64_t written = g_written.fetch_add(n) + n;
    int64_t after = g_interruptAfter.load();
    if (after >= 0 && written >= after && g_interruptAfter.compare_exchange_strong(after, -1)) RequestInterrupt();
    // Each stop once, in the order given, by whichever thread passes it.
    for (int done = g_stopsDone.load(); done < g_stopCount.load() && written >= g_stops[done];
         done = g_stopsDone.load()) {
        if (g_stopsDone.compare_exchange_strong(done, done + 1)) StopProcess();
    }
    return true;
}

void AfterCreate(const char* path)
{
    if (g_interruptOnCreate.exchange(false)) RequestInterrupt();
    if (void (*hook)(const char*) = g_createHook.load()) hook(path);
}

bool ForcedTemporaryNumber(uint32_t& n)
{
    if (g_temporaryNext.load() < 0) return false;
    n = static_cast<uint32_t>(g_temporaryNext.fetch_add(1));
    return true;
}

void FileDeleted(int64_t size)
{
    if (g_quota.load() >= 0 && size > 0) g_held.fetch_sub(size);
}

void Pause()
{
#ifdef _WIN32
    ::Sleep(1);
#else
    timespec t = {0, 1000000};
    nanosleep(&t, nullptr);
#endif
}

}  // namespace platform::fault

#endif
