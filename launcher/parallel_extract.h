// Extraction on every core: the entries of an archive spread over worker
// threads, their outcomes taken back on the calling thread in directory
// order, with the same files, times, attributes and reports as one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "extract/workers.h"
#include "launcher/unzipall.h"
#include "platform/threads.h"

namespace unzipall {

// One worker per processor.
int DefaultWorkers();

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
    // Done in thousandths of Total (0 while Total is 0).
    uint32_t Permille() const;
    // The name of the entry begun latest; null before the first.
    const char* Current() const { return current_.load(std::memory_order_relaxed); }

    // Set by the extraction, on its calling thread.
    void Begin(const zipread::Archive& archive, int threads);
    void EntryBegins(int thread, const packdefs::ArchiveEntry& entry);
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

// ExtractAllReported on workers (workers <= 1: ExtractAllReported itself),
// with its files and report, a full disk included (extract::Drive's policy).
// With a watch, until its Progress is stopped: no entry is begun after that,
// and those in hand end as aborted (the report then tells only of the entries
// that were begun).
void ExtractAllParallel(const char* archivePath, const char* destination, ExtractReport& report, int workers,
                        const ExtractWatch* watch = nullptr);
// The same over the caller's hold of an archive (see ExtractAllReported).
void ExtractAllParallel(const platform::HeldFile& held, const char* destination, ExtractReport& report, int workers,
                        const ExtractWatch* watch = nullptr);

}  // namespace unzipall
