// Workers that run numbered jobs and hand their outcomes back in the order
// they were handed in, and the output paths the jobs in flight hold: the
// scheduling that an extraction on several threads is built on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/threads.h"

namespace extract {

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
    std::atomic_flag holdLock_ = ATOMIC_FLAG_INIT;  // over holding_ and held_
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
    PathsInFlight() = default;
    PathsInFlight(const PathsInFlight&) = delete;
    PathsInFlight& operator=(const PathsInFlight&) = delete;
    ~PathsInFlight();
    // path is the output path; a trailing separator makes it a folder.
    bool Meets(const char* path) const { return files_ && Walk(path, 0); }
    void Add(const char* path);
    void Remove(const char* path) { Walk(path, -1); }

private:
    bool Walk(const char* path, int delta) const;
    // Made with the first path (a test has none).
    uint16_t* files_ = nullptr;    // counts per hash of a file's path (or a folder entry's own)
    uint16_t* folders_ = nullptr;  // counts per hash of each folder above a path in flight
};

}  // namespace extract
