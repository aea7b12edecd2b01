// One extraction driver: the entries of an archive in listing order, handed
// to workers in batches of neighbours, their outcomes taken back in that
// order on the calling thread, an entry waiting for the entries in flight
// whose paths it could meet, and one stop policy for a stop the caller asks
// for (Cancel, Ctrl-C) and for a full disk. What becomes of each entry is
// the caller's. (A template rather than virtual calls: each program keeps
// only the parts its entries use, which the launcher's size wants.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "extract/workers.h"

namespace extract {

// How an entry takes its turn.
enum class Turn : uint8_t {
    Worker,  // run on a worker, settled in its turn
    InTurn,  // nothing to run, settled in its turn among the workers' entries
    Here,    // run on the calling thread once every entry before it is settled
    Done,    // nothing more to do for it
};

// What a worker's outcome means for the run.
enum class Settled : uint8_t {
    Go,
    // No space left: later entries may have taken the space one thread would
    // have given this one. Nothing more is handed out, what later entries
    // wrote is discarded, and from this entry on every entry runs here, one
    // after another, so that the disk holds what one thread leaves.
    DiskFull,
};

struct DriveOptions {
    int Workers = 1;  // below 1, or none could be started: every entry runs here
    // A batch is handed over once it holds this many entries or bytes.
    size_t BatchEntries = 32;
    uint64_t BatchBytes = 64 * 1024;
    // How long the calling thread waits for its workers between Idle calls
    // (negative: for good); WakeOnMessage: also once a message waits for it
    // (a caller that keeps a window).
    int32_t WaitMs = -1;
    bool WakeOnMessage = false;
};

// Entries 0 to count - 1 of entries, each settled, run here or discarded.
// Its calls, every one on the calling thread but Run:
//   Turn Prepare(size_t i, const char*& path, uint64_t& bytes)
//       entry i's turn; for Worker, path is the output path it holds while
//       in flight (a trailing separator for a folder; null: none), valid
//       until it is settled, and bytes its weight in a batch
//   Turn Confirm(size_t i)
//       a Worker entry with a path, once no entry in flight meets it: its
//       turn after all (a folder made here now, a path found taken)
//   void Run(size_t i, int worker)
//       on worker (from 0): entry i's work, reading nothing the calling
//       thread changes meanwhile
//   void RunHere(size_t i)
//   Settled Settle(size_t i, bool ran)
//       a Worker or InTurn entry in its turn; ran is false when a stop came
//       before it began
//   void Discard(size_t i, bool ran)
//       an entry after one that found the disk full: what it wrote goes
//   bool StopRequested()
//       true once the caller's stop came: no entry is begun after it, those
//       in hand stop, and the entries after a full disk are not run again
//   void Idle()
//       while the calling thread waits for its workers, at least every WaitMs
template <typename Entries>
void Drive(size_t count, Entries& entries, const DriveOptions& options);

// Drive with no workers, without their tables: every entry one after
// another on the calling thread (Prepare, then RunHere unless Done), until
// the caller's stop.
template <typename Entries>
void DriveAlone(size_t count, Entries& entries)
{
    for (size_t i = 0; i < count && !entries.StopRequested(); ++i) {
        const char* path = nullptr;
        uint64_t bytes = 0;
        if (entries.Prepare(i, path, bytes) == Turn::Done) continue;
        if (entries.StopRequested()) break;
        entries.RunHere(i);
    }
}

namespace detail {

struct Slot {
    Turn T;
    bool Ran;          // set by the worker that ran its batch
    const char* Path;  // held in flight
};

// A batch: entries From to To - 1, those among them with the turn Worker or InTurn.
struct Batch {
    size_t From, To;
};

template <typename Entries>
struct Run {
    Entries* E;
    Slot* Slots;
    Batch* Batches;  // fixed in size: workers read it while it fills
    const WorkerPool* Pool;

    static void RunBatch(void* context, size_t b, int worker)
    {
        Run& run = *static_cast<Run*>(context);
        const Batch batch = run.Batches[b];
        for (size_t i = batch.From; i < batch.To && !run.Pool->StopRequested(); ++i) {
            Slot& slot = run.Slots[i];
            if (slot.T == Turn::Worker) run.E->Run(i, worker);
            slot.Ran = true;
        }
    }
};

}  // namespace detail

template <typename Entries>
void Drive(size_t n, Entries& entries, const DriveOptions& options)
{
    using detail::Slot;
    std::unique_ptr<Slot[]> slots(new Slot[n ? n : 1]);
    std::unique_ptr<detail::Batch[]> batches(new detail::Batch[n ? n : 1]);
    detail::Run<Entries> run = {&entries, slots.get(), batches.get(), nullptr};
    WorkerPool pool(options.Workers, &detail::Run<Entries>::RunBatch, &run);
    run.Pool = &pool;
    PathsInFlight inFlight;

    size_t retryFrom = n;  // the first entry a worker found the disk full for
    bool stopped = false;
    auto stopping = [&]() {
        if (!stopped && (retryFrom < n || entries.StopRequested())) {
            stopped = true;
            pool.RequestStop();
        }
        return stopped;
    };
    auto collect = [&]() {
        size_t b;
        bool ran;
        while (!pool.CollectOldest(b, ran, options.WaitMs, options.WakeOnMessage)) {
            entries.Idle();
            stopping();
        }
        for (size_t i = batches[b].From; i < batches[b].To; ++i) {
            Slot& slot = slots[i];
            if (slot.T == Turn::Done) continue;
            if (slot.Path) inFlight.Remove(slot.Path);
            bool r = ran && slot.Ran;
            if (i > retryFrom)
                entries.Discard(i, r);
            else if (entries.Settle(i, r) == Settled::DiskFull)
                retryFrom = i;
        }
        stopping();
    };
    // The batch being filled: entries open to filled - 1, with its count and bytes.
    size_t open = 0, filled = 0, inBatch = 0, batchCount = 0;
    uint64_t openBytes = 0;
    auto handOver = [&]() {
        if (inBatch == 0) return;
        while (pool.Pending() >= pool.Capacity()) collect();
        batches[batchCount] = {open, filled};
        pool.Submit(batchCount++);
        open = filled;
        inBatch = 0;
        openBytes = 0;
    };

    for (size_t i = 0; i < n && !stopping(); ++i) {
        const char* path = nullptr;
        uint64_t bytes = 0;
        Turn t = entries.Prepare(i, path, bytes);
        if (t == Turn::Worker && !pool.Started()) t = Turn::Here;
        if (t == Turn::Worker && path) {
            // What it meets may be in the batch being filled: that goes first.
            if (inFlight.Meets(path)) handOver();
            while (pool.Pending() > 0 && inFlight.Meets(path)) collect();
            if (stopping()) break;
            t = entries.Confirm(i);
        }
        if (stopping()) break;
        if (t == Turn::InTurn && !pool.Started()) t = Turn::Here;
        if (t == Turn::Here) {
            handOver();
            while (pool.Pending() > 0) collect();
            if (stopping()) break;
            entries.RunHere(i);
        }
        if (t == Turn::Here || (t == Turn::Done && inBatch == 0)) {
            open = filled = i + 1;
            continue;
        }
        slots[i] = {t, false, t == Turn::Worker ? path : nullptr};
        filled = i + 1;
        if (t == Turn::Done) continue;
        if (slots[i].Path) inFlight.Add(path);
        ++inBatch;
        openBytes += bytes;
        if (inBatch >= options.BatchEntries || openBytes >= options.BatchBytes) handOver();
    }
    // A stop leaves the batch being filled unbegun.
    if (!stopping()) handOver();
    while (pool.Pending() > 0) collect();
    for (size_t i = retryFrom; i < n && !entries.StopRequested(); ++i) entries.RunHere(i);
}

}  // namespace extract
