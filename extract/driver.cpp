// The extraction driver's scheduling and stop policy.
#include "extract/driver.h"

#include <memory>

#include "extract/workers.h"

namespace extract {

namespace {

struct Slot {
    Turn T;
    bool Ran;          // set by the worker that ran its batch
    const char* Path;  // held in flight
};

struct Batch {
    size_t From, To;  // positions in Run::Order
};

struct Run {
    Entries* E;
    Slot* Slots;
    size_t* Order;   // the entries in batches, in hand-over order
    Batch* Batches;  // fixed in size: workers read it while it fills
    const WorkerPool* Pool;
};

void RunBatch(void* context, size_t b, int worker)
{
    Run& run = *static_cast<Run*>(context);
    const Batch batch = run.Batches[b];
    for (size_t k = batch.From; k < batch.To && !run.Pool->StopRequested(); ++k) {
        Slot& slot = run.Slots[run.Order[k]];
        if (slot.T == Turn::Worker) run.E->Run(run.Order[k], worker);
        slot.Ran = true;
    }
}

}  // namespace

void Drive(size_t n, Entries& entries, const DriveOptions& options)
{
    std::unique_ptr<Slot[]> slots(new Slot[n ? n : 1]);
    std::unique_ptr<size_t[]> order(new size_t[n ? n : 1]);
    std::unique_ptr<Batch[]> batches(new Batch[n ? n : 1]);
    Run run = {&entries, slots.get(), order.get(), batches.get(), nullptr};
    WorkerPool pool(options.Workers, &RunBatch, &run);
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
        for (size_t k = batches[b].From; k < batches[b].To; ++k) {
            size_t i = order[k];
            Slot& slot = slots[i];
            if (slot.T == Turn::Worker && slot.Path) inFlight.Remove(slot.Path);
            bool r = ran && slot.Ran;
            if (i > retryFrom)
                entries.Discard(i, r);
            else if (entries.Settle(i, r) == Settled::DiskFull)
                retryFrom = i;
        }
        stopping();
    };
    // The batch being filled: order[open..filled) with its bytes.
    size_t open = 0, filled = 0, batchCount = 0;
    uint64_t openBytes = 0;
    auto handOver = [&]() {
        if (open == filled) return;
        while (pool.Pending() >= pool.Capacity()) collect();
        batches[batchCount] = {open, filled};
        pool.Submit(batchCount++);
        open = filled;
        openBytes = 0;
    };
    auto drain = [&]() {
        handOver();
        while (pool.Pending() > 0) collect();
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
        if (t == Turn::Done) continue;
        if (t == Turn::Here) {
            drain();
            if (stopping()) break;
            entries.RunHere(i);
            continue;
        }
        slots[i] = {t, false, t == Turn::Worker ? path : nullptr};
        if (slots[i].Path) inFlight.Add(path);
        order[filled++] = i;
        openBytes += bytes;
        if (filled - open >= options.BatchEntries || openBytes >= options.BatchBytes) handOver();
    }
    // A stop leaves the batch being filled unbegun.
    if (!stopping()) handOver();
    while (pool.Pending() > 0) collect();
    for (size_t i = retryFrom; i < n && !entries.StopRequested(); ++i) entries.RunHere(i);
}

}  // namespace extract
