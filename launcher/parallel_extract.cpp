// The workers, the paths they have in hand, and the extract-all driver on them.
#include "launcher/parallel_extract.h"

#include <cstring>
#include <memory>

#include "launcher/entry_path.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/strings.h"
#include "unzip/unzip.h"

namespace unzipall {

namespace {

// More jobs in hand than workers, so that none waits while the calling
// thread reports; few enough that a stop wastes little.
constexpr size_t kJobsPerWorker = 8;
constexpr uint32_t kHashSlots = 1u << 16;

}  // namespace

int DefaultWorkers() { return platform::ProcessorCount(); }

WorkerPool::WorkerPool(int workers, JobFunction run, void* context) : run_(run), context_(context)
{
    if (workers < 1) return;
    capacity_ = kJobsPerWorker * static_cast<size_t>(workers);
    slots_ = new Slot[capacity_];
    jobsReady_ = platform::NewSemaphore();
    jobsDone_ = platform::NewSemaphore();
    if (!jobsReady_ || !jobsDone_) return;
    threads_ = new platform::ThreadHandle[static_cast<size_t>(workers)];
#ifdef SETUP_FAULT_INJECTION
    held_ = new std::atomic<size_t>[static_cast<size_t>(workers)]();
#endif
    for (int i = 0; i < workers; ++i) {
        platform::ThreadHandle t = platform::StartThread(&WorkerMain, this);
        if (!t) break;
        threads_[threadCount_++] = t;
    }
}

WorkerPool::~WorkerPool()
{
    RequestStop();
    quit_.store(true, std::memory_order_release);
    for (int i = 0; i < threadCount_; ++i) platform::PostSemaphore(jobsReady_);
    for (int i = 0; i < threadCount_; ++i) platform::JoinThread(threads_[i]);
    delete[] threads_;
#ifdef SETUP_FAULT_INJECTION
    delete[] held_;
#endif
    platform::FreeSemaphore(jobsReady_);
    platform::FreeSemaphore(jobsDone_);
    delete[] slots_;
}

void WorkerPool::Submit(size_t job)
{
    Slot& slot = slots_[submitted_ % capacity_];
    slot.Job = job;
    slot.State.store(0, std::memory_order_relaxed);
    ++submitted_;
    published_.store(submitted_, std::memory_order_release);
    platform::PostSemaphore(jobsReady_);
}

bool WorkerPool::CollectOldest(size_t& job, bool& ran, int32_t timeoutMs, bool wakeOnMessage)
{
    if (Pending() == 0) return false;
    Slot& slot = slots_[collected_ % capacity_];
    uint32_t start = platform::GetTickCount();
    for (;;) {
        uint8_t state = slot.State.load(std::memory_order_acquire);
        if (state != 0) {
            job = slot.Job;
            ran = state == 1;
            ++collected_;
#ifdef SETUP_FAULT_INJECTION
            collecting_.store(false);
#endif
            return true;
        }
#ifdef SETUP_FAULT_INJECTION
        collecting_.store(true);
#endif
        int32_t left = -1;
        if (timeoutMs >= 0) {
            left = timeoutMs - static_cast<int32_t>(platform::GetTickCount() - start);
            if (left < 0) return false;
        }
        // Every finished job posts once; a post meant for a later job only
        // makes this loop look again. A wait cut short by a signal (Ctrl-C)
        // returns at once, so that the caller sees it.
        if (wakeOnMessage) {
            if (!platform::WaitSemaphoreOrMessage(jobsDone_, left)) return false;
        } else if (!platform::WaitSemaphore(jobsDone_, left) && timeoutMs >= 0) {
            return false;
        }
    }
}

void WorkerPool::WorkerMain(void* pool) { static_cast<WorkerPool*>(pool)->Work(); }

void WorkerPool::Work()
{
    int worker = nextWorker_.fetch_add(1, std::memory_order_relaxed);
    unzip::SetWorkerStop(&stop_);
    for (;;) {
        platform::WaitSemaphore(jobsReady_, -1);
        if (quit_.load(std::memory_order_acquire)) break;
#ifdef SETUP_FAULT_INJECTION
        busy_.fetch_add(1);
#endif
        size_t index = taken_.fetch_add(1, std::memory_order_relaxed);
        // The count of the semaphore says the job is there; its slot is
        // read only once the hand-in is seen.
        while (published_.load(std::memory_order_acquire) <= index) {
        }
        Slot& slot = slots_[index % capacity_];
#ifdef SETUP_FAULT_INJECTION
        if (platform::fault::WorkersLatestFirst()) HoldLatestFirst(worker, index);
#endif
        bool skip = StopRequested();
        if (!skip) run_(context_, slot.Job, worker);
        slot.State.store(skip ? 2 : 1, std::memory_order_release);
#ifdef SETUP_FAULT_INJECTION
        busy_.fetch_sub(1);
#endif
        platform::PostSemaphore(jobsDone_);
    }
    unzip::SetWorkerStop(nullptr);
}

#ifdef SETUP_FAULT_INJECTION
// A test's order (platform::fault::SetWorkersLatestFirst): the job waits
// until nothing else can happen (the caller waits for its oldest job, every
// busy worker holds a job, and either each job handed in is taken or no
// worker is left to take one) and no held job is later than its own.
void WorkerPool::HoldLatestFirst(int worker, size_t index)
{
    const int workers = static_cast<int>(capacity_ / kJobsPerWorker);
    held_[worker].store(index + 1);
    holding_.fetch_add(1);
    for (;;) {
        if (StopRequested()) break;
        bool latest = true;
        for (int w = 0; w < workers; ++w)
            if (held_[w].load() > index + 1) latest = false;
        int holding = holding_.load();
        if (latest && collecting_.load() && busy_.load() == holding &&
            (published_.load() == taken_.load() || holding == workers))
            break;
        platform::fault::Pause();
    }
    holding_.fetch_sub(1);
    held_[worker].store(0);
}
#endif

namespace {

// FNV-1a over the units of each part as the system compares names
// (platform::FoldName), with either separator the same.
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
// The longest part folded; a longer one (no file system holds it) is hashed as it is.
constexpr size_t kLongestPart = 256;

uint64_t Mix(uint64_t h, uint16_t unit) { return (h ^ unit) * kFnvPrime; }

uint64_t MixPart(uint64_t h, const char* part, size_t length)
{
    uint16_t folded[kLongestPart];
    size_t units = platform::FoldName(part, length, folded, kLongestPart);
    if (units == 0) {
        for (size_t i = 0; i < length; ++i) h = Mix(h, static_cast<unsigned char>(part[i]));
        return h;
    }
    for (size_t i = 0; i < units; ++i) h = Mix(h, folded[i]);
    return h;
}

uint32_t SlotOf(uint64_t h) { return static_cast<uint32_t>(h ^ (h >> 29) ^ (h >> 47)) & (kHashSlots - 1); }

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Calls visit(hash, last) for each folder on path and then for the path
// itself (last = true); empty and "." components are passed over, as the
// system passes over them. A path with nothing in it visits nothing.
template <typename Visit>
void WalkHashes(const char* path, Visit visit)
{
    uint64_t h = kFnvBasis;
    bool any = false;
    const char* p = path;
    while (*p) {
        while (IsSep(*p)) ++p;
        const char* start = p;
        while (*p && !IsSep(*p)) ++p;
        size_t length = static_cast<size_t>(p - start);
        if (length == 0 || (length == 1 && start[0] == '.')) continue;
        if (any) {
            visit(h, false);
            h = Mix(h, '/');
        }
        h = MixPart(h, start, length);
        any = true;
    }
    if (any) visit(h, true);
}

bool IsFolderPath(const char* path)
{
    size_t length = std::strlen(path);
    return length > 0 && IsSep(path[length - 1]);
}

}  // namespace

PathsInFlight::PathsInFlight() : files_(new uint16_t[kHashSlots]()), folders_(new uint16_t[kHashSlots]()) {}

PathsInFlight::~PathsInFlight()
{
    delete[] files_;
    delete[] folders_;
}

bool PathsInFlight::Meets(const char* path) const
{
    bool folder = IsFolderPath(path);
    bool meets = false;
    WalkHashes(path, [&](uint64_t h, bool last) {
        uint32_t slot = SlotOf(h);
        if (files_[slot] != 0) meets = true;                     // a file in flight here
        if (last && !folder && folders_[slot] != 0) meets = true;  // a folder in flight where this file goes
    });
    return meets;
}

void PathsInFlight::Count(const char* path, int delta)
{
    bool folder = IsFolderPath(path);
    WalkHashes(path, [&](uint64_t h, bool last) {
        uint16_t* table = last && !folder ? files_ : folders_;
        uint32_t slot = SlotOf(h);
        table[slot] = static_cast<uint16_t>(table[slot] + delta);
    });
}

void ExtractProgress::Begin(const EntryList& list, int threads)
{
    delete[] threads_;
    threads_ = new Thread[static_cast<size_t>(threads)];
    threadCount_ = threads;
    total_ = 0;
    for (size_t i = 0; i < list.size(); ++i) total_ += list[i].Facts.CompressedSize64;
    done_.store(0, std::memory_order_relaxed);
    current_.store(nullptr, std::memory_order_relaxed);
}

void ExtractProgress::EntryBegins(int thread, const EntryItem& item)
{
    Thread& t = threads_[thread];
    t.Told.store(0, std::memory_order_relaxed);
    t.Packed.store(item.Facts.CompressedSize64, std::memory_order_relaxed);
    current_.store(item.Name, std::memory_order_relaxed);
}

// Adds what the thread's entry has done up to upTo bytes, once.
void ExtractProgress::Credit(Thread& t, uint64_t upTo)
{
    uint64_t told = t.Told.load(std::memory_order_relaxed);
    if (upTo <= told) return;
    t.Told.store(upTo, std::memory_order_relaxed);
    done_.fetch_add(upTo - told, std::memory_order_relaxed);
}

void ExtractProgress::EntryEnds(int thread)
{
    Thread& t = threads_[thread];
    Credit(t, t.Packed.load(std::memory_order_relaxed));
    t.Packed.store(0, std::memory_order_relaxed);
}

bool ExtractProgress::Notify(int thread, uint16_t& percent)
{
    if (thread < 0 || thread >= threadCount_) return false;
    if (Stopped()) {
        percent = 0xFFFF;
        return true;
    }
    if (percent > 100) return true;
    Thread& t = threads_[thread];
    uint64_t packed = t.Packed.load(std::memory_order_relaxed);
    Credit(t, packed / 100 * percent + packed % 100 * percent / 100);
    return true;
}

namespace {

struct Outcome {
    const char* Why;
    int Reason;
    int SystemError;
};

struct AllJob {
    const char* Archive;
    const char* Destination;
    const EntryList* List;
    Outcome* Outcomes;
    KnownFolder* Known;  // each worker's
    const ExtractWatch* Watch;
    int CallingThread;  // the calling thread's number: the workers' count
    const platform::HeldFile* Held;
};

// Entry i on thread (a worker's number, or the workers' count for the calling thread).
void RunOne(AllJob& all, size_t i, int thread)
{
    Outcome& o = all.Outcomes[i];
    const EntryItem item = (*all.List)[i];
    const ExtractWatch* watch = all.Watch;
    if (!watch) {
        o.Why = ExtractListedEntry(all.Archive, all.Destination, item, 0, 0, o.Reason, o.SystemError,
                                   &all.Known[thread], all.Held);
        return;
    }
    ExtractProgress& progress = *watch->Progress;
#ifdef SETUP_FAULT_INJECTION
    // A test's moment: this entry waits for the stop (platform::fault::SetHoldBeforeEntry);
    // on the calling thread it keeps the window's messages flowing meanwhile.
    if (static_cast<int64_t>(i) == platform::fault::HoldBeforeEntry()) {
        while (!progress.Stopped()) {
            if (thread == all.CallingThread) watch->Idle(watch->Context);
            platform::fault::Pause();
        }
    }
#endif
    if (progress.Stopped()) {  // begun after a stop: not run, as a job the pool skips
        o.Why = "aborted";
        o.Reason = packdefs::ExtractAborted;
        o.SystemError = 0;
        return;
    }
    progress.EntryBegins(thread, item);
    o.Why = ExtractListedEntry(all.Archive, all.Destination, item, watch->Window,
                               static_cast<int16_t>(watch->CommandBase + thread), o.Reason, o.SystemError,
                               &all.Known[thread], all.Held);
    progress.EntryEnds(thread);
}

void RunEntry(void* context, size_t i, int worker) { RunOne(*static_cast<AllJob*>(context), i, worker); }

// ExtractAllParallel's entries once listed, read through held.
void RunListed(const char* archivePath, const platform::HeldFile& held, const char* destination, const EntryList& list,
               ExtractReport& report, int workers, const ExtractWatch* watch)
{
    size_t n = list.size();
    std::unique_ptr<Outcome[]> outcomes(new Outcome[n]);
    std::unique_ptr<KnownFolder[]> known(new KnownFolder[static_cast<size_t>(workers) + 1]);
    AllJob all = {archivePath, destination, &list, outcomes.get(), known.get(), watch, workers, &held};
    if (watch) watch->Progress->Begin(list, workers + 1);
    WorkerPool pool(workers, &RunEntry, &all);
    PathsInFlight inFlight;

    // Watched, this thread takes its messages while it waits (the workers'
    // notifications among them, on Windows) and hands a stop on to the workers.
    auto stopped = [&]() {
        if (!watch || !watch->Progress->Stopped()) return false;
        pool.RequestStop();
        return true;
    };
    auto collect = [&]() {
        size_t i;
        bool ran;
        if (!watch) {
            pool.CollectOldest(i, ran, -1);
        } else {
            while (!pool.CollectOldest(i, ran, IdleMs, true)) {
                watch->Idle(watch->Context);
                stopped();
            }
            watch->Idle(watch->Context);  // the bar moves entry by entry too
        }
        inFlight.Remove(list[i].Name);
        const Outcome& o = outcomes[i];
        if (!ran)
            NoteEntryFailure(report, list[i].Name, packdefs::ExtractAborted, 0);
        else if (o.Why)
            NoteEntryFailure(report, list[i].Name, o.Reason, o.SystemError);
    };
    for (size_t i = 0; i < n && !stopped(); ++i) {
        EntryItem item = list[i];
        // A link changes what later names lead to: it is made alone, as is
        // everything when no worker could be started.
        bool alone = !pool.Started() || IsLinkEntry(item.Facts);
        while (pool.Pending() > 0 && (alone || pool.Pending() == pool.Capacity() || inFlight.Meets(item.Name)))
            collect();
        if (alone) {
            RunOne(all, i, workers);
            const Outcome& o = outcomes[i];
            if (o.Why) NoteEntryFailure(report, item.Name, o.Reason, o.SystemError);
            if (watch) watch->Idle(watch->Context);
            continue;
        }
        inFlight.Add(item.Name);
        pool.Submit(i);
    }
    while (pool.Pending() > 0) collect();
}

}  // namespace

void ExtractAllParallel(const char* archivePath, const char* destination, ExtractReport& report, int workers,
                        const ExtractWatch* watch)
{
    if (watch && workers < 1) workers = 1;
    if (workers <= 1 && !watch) return ExtractAllReported(archivePath, destination, report);
    DestinationFolder folder(destination);
    // One handle of this caller's own serves every entry's job, on every
    // thread (positional reads).
    platform::HeldFile held(archivePath);
    unzip::OwnEngineState engine;  // for the entries this thread runs alone
    EntryList list;
    if (ListForExtraction(archivePath, folder.Path(), list, report))
        RunListed(archivePath, held, folder.Path(), list, report, workers, watch);
}

void ExtractAllParallel(const platform::HeldFile& held, const char* destination, ExtractReport& report, int workers,
                        const ExtractWatch* watch)
{
    if (watch && workers < 1) workers = 1;
    if (workers <= 1 && !watch) return ExtractAllReported(held, destination, report);
    DestinationFolder folder(destination);
    unzip::OwnEngineState engine;
    EntryList list;
    if (ListForExtraction(held, folder.Path(), list, report))
        RunListed("", held, folder.Path(), list, report, workers, watch);
}

}  // namespace unzipall
