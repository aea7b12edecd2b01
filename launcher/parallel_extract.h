// Extraction on every core: the entries of an archive spread over worker
// threads, their outcomes taken back on the calling thread in directory
// order, with the same files, times, attributes and reports as one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "launcher/unzipall.h"
#include "platform/threads.h"

namespace unzipall {

// One worker per processor.
int DefaultWorkers();

// Workers that run numbered jobs in the order they were handed in; the
// calling thread takes the outcomes back in the same order. Each worker is
// an engine worker (unzip::SetWorkerStop): it pumps no messages and its
// engine jobs stop, as aborted, once RequestStop was called. Jobs not yet
// begun by then are not run at all.
class WorkerPool {
public:
    // worker: the running thread's number, from 0, below the workers asked for.
    using JobFunction = void (*)(void* context, size_t job, int worker);

    // Started() is false when no worker thread could be started.
    WorkerPool(int workers, JobFunction run, void* context);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();  // stops the workers: collect first what should be finished

    bool Started() const { return threadCount_ > 0; }
    // Jobs handed in and not yet taken back; Submit needs Pending() < Capacity().
    size_t Pending() const { return submitted_ - collected_; }
    size_t Capacity() const { return capacity_; }
    void Submit(size_t job);
    // Waits up to timeoutMs (negative: for good) for the oldest job not taken
    // back. True with its number, and whether it ran (false after RequestStop);
    // false when the time ran out or a signal came first.
    // wakeOnMessage: also false once a message waits for this thread
    // (platform::WaitSemaphoreOrMessage), for a caller that keeps a window.
    bool CollectOldest(size_t& job, bool& ran, int32_t timeoutMs, bool wakeOnMessage = false);
    void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
    bool StopRequested() const { return stop_.load(std::memory_order_relaxed); }

private:
    struct Slot {
        size_t Job;
        std::atomic<uint8_t> State;  // 0: waiting or running, 1: ran, 2: skipped
    };
    static void WorkerMain(void* pool);
    void Work();
#ifdef SETUP_FAULT_INJECTION
    void HoldLatestFirst(int worker, size_t index);
    std::atomic<int> busy_{0};              // workers between a job's hand-over and its end
    std::atomic<int> holding_{0};           // of them, those held back
    std::atomic<bool> collecting_{false};   // the caller waits for its oldest job
    std::atomic<size_t>* held_ = nullptr;   // per worker: 1 + the job it holds, or 0
#endif

    JobFunction run_;
    void* context_;
    size_t capacity_ = 0;
    Slot* slots_ = nullptr;
    size_t submitted_ = 0;           // the calling thread's
    size_t collected_ = 0;           // the calling thread's
    std::atomic<size_t> published_{0};
    std::atomic<size_t> taken_{0};
    std::atomic<int> nextWorker_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> quit_{false};
    platform::SemaphoreHandle jobsReady_ = 0;
    platform::SemaphoreHandle jobsDone_ = 0;
    platform::ThreadHandle* threads_ = nullptr;
    int threadCount_ = 0;
};

// Which output paths the jobs in flight write or make folders in, so that an
// entry that could meet one of them (the same path, a file where a folder of
// the other's path is, or the reverse) waits until they are done: this is what
// keeps "the later entry wins" and every failure as one thread has them.
// Paths are compared as the system compares names (on Windows without regard
// to case, by its own case folding; elsewhere exactly) and without regard to
// separator. Hashed: a rare false match costs only a wait.
class PathsInFlight {
public:
    PathsInFlight();
    PathsInFlight(const PathsInFlight&) = delete;
    PathsInFlight& operator=(const PathsInFlight&) = delete;
    ~PathsInFlight();
    // path is the output path; a trailing separator makes it a folder.
    bool Meets(const char* path) const;
    void Add(const char* path) { Count(path, 1); }
    void Remove(const char* path) { Count(path, -1); }

private:
    void Count(const char* path, int delta);
    uint16_t* files_;    // counts per hash of a file's path (or a folder entry's own)
    uint16_t* folders_;  // counts per hash of each folder above a path in flight
};

// How far a watched extraction has come, summed over its workers: each
// entry's job tells its share through the engine's progress notifications,
// which come to the watcher's window with command CommandBase + the number
// of the thread that runs it (the workers', then the calling thread's own);
// the window hands each to Notify, from whichever thread it runs on.
class ExtractProgress {
public:
    ExtractProgress() = default;
    ExtractProgress(const ExtractProgress&) = delete;
    ExtractProgress& operator=(const ExtractProgress&) = delete;
    ~ExtractProgress() { delete[] threads_; }

    // The engine's notification of thread's entry at percent; answers 0xFFFF
    // there once Stop was called. False for a thread it does not know.
    bool Notify(int thread, uint16_t& percent);
    // Every entry not yet begun is not run, and those in hand stop as aborted.
    void Stop() { stop_.store(true, std::memory_order_relaxed); }
    bool Stopped() const { return stop_.load(std::memory_order_relaxed); }

    // The packed bytes of every entry, and of those the packed bytes done
    // (whole entries ended, whatever their outcome, and the share told of
    // those in hand); equal once every entry has ended.
    uint64_t Total() const { return total_; }
    uint64_t Done() const { return done_.load(std::memory_order_relaxed); }
    // The name of the entry begun latest; null before the first.
    const char* Current() const { return current_.load(std::memory_order_relaxed); }

    // Set by the extraction, on its calling thread.
    void Begin(const EntryList& list, int threads);
    void EntryBegins(int thread, const EntryItem& item);
    void EntryEnds(int thread);

private:
    struct Thread {
        std::atomic<uint64_t> Packed{0};
        std::atomic<uint64_t> Told{0};
    };
    void Credit(Thread& t, uint64_t upTo);
    Thread* threads_ = nullptr;
    int threadCount_ = 0;
    uint64_t total_ = 0;
    std::atomic<uint64_t> done_{0};
    std::atomic<const char*> current_{nullptr};
    std::atomic<bool> stop_{false};
};

// Who watches an extraction from its calling thread: its window gets the
// engine's notifications (see ExtractProgress), and Idle runs on the calling
// thread whenever a message waits for it, at least every IdleMs while it
// waits for its workers and after each entry, to take the window's messages
// and show Progress.
// A watched extraction runs on workers even when asked for one.
struct ExtractWatch {
    uint16_t Window;
    int16_t CommandBase;
    ExtractProgress* Progress;
    void (*Idle)(void* context);
    void* Context;
};
constexpr int32_t IdleMs = 100;

// ExtractAllReported on workers (workers <= 1: ExtractAllReported itself).
// With a watch, until its Progress is stopped: no entry is begun after that,
// and those in hand end as aborted (the report then tells only of the entries
// that were begun).
void ExtractAllParallel(const char* archivePath, const char* destination, ExtractReport& report, int workers,
                        const ExtractWatch* watch = nullptr);
// The same over the caller's hold of an archive (see ExtractAllReported).
void ExtractAllParallel(const platform::HeldFile& held, const char* destination, ExtractReport& report, int workers,
                        const ExtractWatch* watch = nullptr);

}  // namespace unzipall
