// Workers that run numbered jobs and hand their outcomes back in order, and
// the output paths the jobs in flight hold.
#include "extract/workers.h"

#include <cstring>

#include "platform/fault_injection.h"
#include "platform/strings.h"
#include "unzip/unzip.h"

namespace extract {

namespace {

// More jobs in hand than workers, so that none waits while the calling
// thread reports; few enough that a stop wastes little.
constexpr size_t kJobsPerWorker = 8;
constexpr uint32_t kHashSlots = 1u << 16;

}  // namespace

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
// worker is left to take one) and no held job is later than its own. The
// look and the leaving are one step under a lock: otherwise a worker could
// judge itself latest, a later job be held meanwhile, and both run.
void WorkerPool::HoldLatestFirst(int worker, size_t index)
{
    const int workers = static_cast<int>(capacity_ / kJobsPerWorker);
    auto lock = [this] {
        while (holdLock_.test_and_set(std::memory_order_acquire)) platform::fault::Pause();
    };
    lock();
    held_[worker].store(index + 1);
    holding_.fetch_add(1);
    holdLock_.clear(std::memory_order_release);
    for (;;) {
        lock();
        bool go = StopRequested();
        if (!go) {
            bool latest = true;
            for (int w = 0; w < workers; ++w)
                if (held_[w].load() > index + 1) latest = false;
            int holding = holding_.load();
            go = latest && collecting_.load() && busy_.load() == holding &&
                 (published_.load() == taken_.load() || holding == workers);
        }
        if (go) {
            holding_.fetch_sub(1);
            held_[worker].store(0);
        }
        holdLock_.clear(std::memory_order_release);
        if (go) return;
        platform::fault::Pause();
    }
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
    // Where names are not folded their bytes are their units: no copy.
    size_t units = platform::NamesFoldCase ? platform::FoldName(part, length, folded, kLongestPart) : 0;
    if (units == 0) {
        for (size_t i = 0; i < length; ++i) h = Mix(h, static_cast<unsigned char>(part[i]));
        return h;
    }
    for (size_t i = 0; i < units; ++i) h = Mix(h, folded[i]);
    return h;
}

uint32_t SlotOf(uint64_t h) { return static_cast<uint32_t>(h ^ (h >> 29) ^ (h >> 47)) & (kHashSlots - 1); }

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool IsFolderPath(const char* path)
{
    size_t length = std::strlen(path);
    return length > 0 && IsSep(path[length - 1]);
}

}  // namespace

PathsInFlight::~PathsInFlight()
{
    delete[] files_;
    delete[] folders_;
}

void PathsInFlight::Add(const char* path)
{
    if (!files_) {
        files_ = new uint16_t[kHashSlots]();
        folders_ = new uint16_t[kHashSlots]();
    }
    Walk(path, 1);
}

// One walk for both uses (the launcher keeps to its size): each folder on
// path and then the path itself, empty and "." components passed over as
// the system passes over them. delta 0: whether any of them meets a path in
// flight (a file in flight at any, or a folder in flight where this file
// goes); otherwise each count changes by delta.
bool PathsInFlight::Walk(const char* path, int delta) const
{
    bool folder = IsFolderPath(path);
    bool meets = false;
    auto visit = [&](uint64_t h, bool last) {
        uint32_t slot = SlotOf(h);
        bool file = last && !folder;
        if (delta == 0) {
            if (files_[slot] != 0 || (file && folders_[slot] != 0)) meets = true;
        } else {
            uint16_t* table = file ? files_ : folders_;
            table[slot] = static_cast<uint16_t>(table[slot] + delta);
        }
    };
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
    return meets;
}

}  // namespace extract
