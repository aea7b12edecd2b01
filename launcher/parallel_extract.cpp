// The extract-all driver on the workers.
#include "launcher/parallel_extract.h"

#include <memory>

#include "extract/driver.h"
#include "launcher/entry_path.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "unzip/unzip.h"

namespace unzipall {

int DefaultWorkers() { return platform::ProcessorCount(); }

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
    // percent of packed in 16-bit fixed point: a 64-bit division would bring
    // in a library routine on i686. 100 percent is all of it.
    uint32_t share = percent * 65536u / 100u;
    Credit(t, (packed >> 16) * share + (((packed & 0xFFFF) * share) >> 16));
    return true;
}

uint32_t ExtractProgress::Permille() const
{
    uint64_t whole = total_, part = Done();
    if (whole == 0) return 0;
    if (part > whole) part = whole;
    // In 32 bits (no 64-bit division on i686): both come down until the
    // product fits, which loses less than a thousandth.
    while (whole >= 1u << 22) {
        whole >>= 1;
        part >>= 1;
    }
    return static_cast<uint32_t>(part) * 1000u / static_cast<uint32_t>(whole);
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

bool IsDiskFull(const Outcome& o)
{
    return o.Why && o.Reason == packdefs::ExtractWriteFailed &&
           (o.SystemError == platform::ErrorDiskFull || o.SystemError == platform::ErrorHandleDiskFull);
}

// The launcher's part in the driver: every entry below the destination, a
// link alone on this thread, each failure noted in the report in turn.
class AllEntries {
public:
    AllEntries(AllJob& all, ExtractReport& report) : all_(all), report_(report) {}

    extract::Turn Prepare(size_t i, const char*& path, uint64_t& bytes)
    {
        EntryItem item = (*all_.List)[i];
        // A link changes what later names lead to: it is made alone.
        if (IsLinkEntry(item.Facts)) return extract::Turn::Here;
        path = item.Name;
        bytes = item.Facts.CompressedSize64;
        return extract::Turn::Worker;
    }
    extract::Turn Confirm(size_t) { return extract::Turn::Worker; }
    void Run(size_t i, int worker) { RunOne(all_, i, worker); }
    void RunHere(size_t i)
    {
        RunOne(all_, i, all_.CallingThread);
        Note(i);
        Idle();
    }
    extract::Settled Settle(size_t i, bool ran)
    {
        if (!ran) {
            NoteEntryFailure(report_, (*all_.List)[i].Name, packdefs::ExtractAborted, 0);
        } else if (IsDiskFull(all_.Outcomes[i])) {
            return extract::Settled::DiskFull;  // noted when it is run again
        } else {
            Note(i);
        }
        Idle();  // the bar moves entry by entry too
        return extract::Settled::Go;
    }
    void Discard(size_t i, bool ran)
    {
        // A folder's path ends with its separator: no file of that name goes.
        const char* name = (*all_.List)[i].Name;
        char path[packdefs::MaxPathChars + 1];
        if (ran && !all_.Outcomes[i].Why && !JoinEntryPath(all_.Destination, name, path)) platform::DeleteFile(path);
    }
    bool StopRequested() { return all_.Watch && all_.Watch->Progress->Stopped(); }
    void Idle()
    {
        if (all_.Watch) all_.Watch->Idle(all_.Watch->Context);
    }

private:
    void Note(size_t i)
    {
        const Outcome& o = all_.Outcomes[i];
        if (o.Why) NoteEntryFailure(report_, (*all_.List)[i].Name, o.Reason, o.SystemError);
    }
    AllJob& all_;
    ExtractReport& report_;
};

// ExtractAllParallel's entries once listed, read through held.
void RunListed(const char* archivePath, const platform::HeldFile& held, const char* destination, const EntryList& list,
               ExtractReport& report, int workers, const ExtractWatch* watch)
{
    size_t n = list.size();
    std::unique_ptr<Outcome[]> outcomes(new Outcome[n ? n : 1]);
    std::unique_ptr<KnownFolder[]> known(new KnownFolder[static_cast<size_t>(workers) + 1]);
    AllJob all = {archivePath, destination, &list, outcomes.get(), known.get(), watch, workers, &held};
    if (watch) watch->Progress->Begin(list, workers + 1);
    AllEntries entries(all, report);
    extract::DriveOptions options;
    options.Workers = workers;
    // Watched, this thread takes its messages while it waits (the workers'
    // notifications among them, on Windows) and hands a stop on to the workers.
    if (watch) {
        options.WaitMs = IdleMs;
        options.WakeOnMessage = true;
    }
    extract::Drive(n, entries, options);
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
