// The extract-all driver on the workers.
#include "launcher/parallel_extract.h"

#include <memory>

#include "extract/driver.h"
#include "extract/entry_path.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "unzip/unzip.h"

namespace unzipall {

int DefaultWorkers() { return platform::ProcessorCount(); }

void ExtractProgress::Begin(const zipread::Archive& archive, int threads)
{
    delete[] threads_;
    threads_ = new Thread[static_cast<size_t>(threads)];
    threadCount_ = threads;
    total_ = 0;
    for (size_t i = 0; i < archive.size(); ++i) total_ += archive[i].CompressedSize;
    done_.store(0, std::memory_order_relaxed);
    current_.store(nullptr, std::memory_order_relaxed);
}

void ExtractProgress::EntryBegins(int thread, const packdefs::ArchiveEntry& entry)
{
    Thread& t = threads_[thread];
    t.Told.store(0, std::memory_order_relaxed);
    t.Packed.store(entry.CompressedSize, std::memory_order_relaxed);
    current_.store(entry.Name, std::memory_order_relaxed);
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
    const zipread::Archive* Archive;
    const char* Destination;
    Outcome* Outcomes;
    extract::KnownFolder* Known;  // each worker's
    const ExtractWatch* Watch;
    int CallingThread;  // the calling thread's number: the workers' count
};

// Entry i on thread (a worker's number, or the workers' count for the calling thread).
void RunOne(AllJob& all, size_t i, int thread)
{
    Outcome& o = all.Outcomes[i];
    const packdefs::ArchiveEntry& entry = (*all.Archive)[i];
    const ExtractWatch* watch = all.Watch;
    if (!watch) {
        o.Why = extract::ExtractListedEntry("", all.Destination, entry, 0, 0, o.Reason, o.SystemError, &all.Known[thread],
                                   &all.Archive->Source());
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
    progress.EntryBegins(thread, entry);
    o.Why = extract::ExtractListedEntry("", all.Destination, entry, watch->Window,
                               static_cast<int16_t>(watch->CommandBase + thread), o.Reason, o.SystemError,
                               &all.Known[thread], &all.Archive->Source());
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
        const packdefs::ArchiveEntry& entry = (*all_.Archive)[i];
        // A link changes what later names lead to: it is made alone.
        if (extract::IsLinkEntry(entry)) return extract::Turn::Here;
        path = entry.Name;
        bytes = entry.CompressedSize;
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
            NoteEntryFailure(report_, (*all_.Archive)[i].Name, packdefs::ExtractAborted, 0);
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
        const char* name = (*all_.Archive)[i].Name;
        char path[packdefs::MaxPathChars + 1];
        if (ran && !all_.Outcomes[i].Why && !extract::JoinEntryPath(all_.Destination, name, path)) platform::DeleteFile(path);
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
        if (o.Why) NoteEntryFailure(report_, (*all_.Archive)[i].Name, o.Reason, o.SystemError);
    }
    AllJob& all_;
    ExtractReport& report_;
};

// ExtractAllParallel's entries once listed, read through the archive's source.
void RunListed(const zipread::Archive& archive, const char* destination, ExtractReport& report, int workers,
               const ExtractWatch* watch)
{
    size_t n = archive.size();
    std::unique_ptr<Outcome[]> outcomes(new Outcome[n ? n : 1]);
    std::unique_ptr<extract::KnownFolder[]> known(new extract::KnownFolder[static_cast<size_t>(workers) + 1]);
    AllJob all = {&archive, destination, outcomes.get(), known.get(), watch, workers};
    if (watch) watch->Progress->Begin(archive, workers + 1);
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
    // The archive's one handle of this caller's own serves every entry's
    // job, on every thread (positional reads).
    unzip::OwnEngineState engine;  // for the entries this thread runs alone
    zipread::Archive archive;
    if (ListForExtraction(archivePath, folder.Path(), archive, report))
        RunListed(archive, folder.Path(), report, workers, watch);
}

void ExtractAllParallel(const platform::HeldFile& held, const char* destination, ExtractReport& report, int workers,
                        const ExtractWatch* watch)
{
    if (watch && workers < 1) workers = 1;
    if (workers <= 1 && !watch) return ExtractAllReported(held, destination, report);
    DestinationFolder folder(destination);
    unzip::OwnEngineState engine;
    zipread::Archive archive;
    if (ListForExtraction(held, folder.Path(), archive, report)) RunListed(archive, folder.Path(), report, workers, watch);
}

}  // namespace unzipall
