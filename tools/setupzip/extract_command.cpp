// setupzip test and extract: the chosen entries through the engine, in
// directory order (or on worker threads, reported in that order), into the
// destination, into a sink that discards (test) or onto standard output (-p). Every entry that is not good is named
// with its reason; an existing file is replaced only by a complete, good entry.
// Names, links and Unix modes follow the extract-all driver's rules, and an
// archive whose entries overlap is refused before anything is written.
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extract/driver.h"
#include "extract/entry_path.h"
#include "extract/folders.h"
#include "launcher/parallel_extract.h"
#include "launcher/unzipall.h"
#include "packdefs/packdefs.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/sink.h"
#include "tools/setupzip/archive.h"
#include "tools/setupzip/commands.h"
#include "tools/setupzip/messages.h"
#include "tools/setupzip/progress_bar.h"
#include "tools/setupzip/terminal_text.h"
#include "unzip/unzip.h"
#include "zipread/zipread.h"

namespace setupzip {

namespace {

constexpr char kSep = platform::PathSep;

struct Job {
    std::string Archive;
    const platform::HeldFile* Held = nullptr;  // the run's hold of the archive
    Options* Opt = nullptr;
    std::ostream* Err = nullptr;
    ProgressBar Bar;
    Existing IfExists = Existing::Ask;  // -o, -n, or the answer "All" or "None"
    size_t Failed = 0;
    size_t Written = 0;
    size_t Kept = 0;
    std::set<std::string> KeptUnasked;  // kept without a terminal to ask on, nor -o or -n
    size_t WriteFailures = 0;
    bool Stopped = false;               // a full disk: nothing more is tried
    bool Interrupted = false;
    extract::KnownFolder Known;        // CheckEntryName's, on this thread
    std::set<std::string> FailedFolders;  // folders that could not be made, named once
    std::atomic<bool> Stop{false};        // Ctrl-C, seen by the progress report: the entry stops
};

// What one run of the engine left for its report.
// What a worker keeps of it (a worker's run has no Why).
struct Tally {
    uint64_t Decoded = 0;     // bytes decoded, for a size that differs from the declared one
    int32_t Result = 0;
    int32_t SystemError = 0;  // the system's code behind a failed write
    uint32_t Crc = 0;         // the data's CRC-32, for a mismatch
};
struct Done : Tally {
    std::string Why;  // with extract::EntryUnsafeName: why the driver refused
};

// The bar moves, and Ctrl-C stops the entry (its partial file is deleted).
void ReportToBar(void* context, int percent)
{
    Job& job = *static_cast<Job*>(context);
    if (platform::InterruptRequested()) job.Stop.store(true);
    AdvanceEntry(job.Bar, percent);
}

// The engine's work on one entry: its data into sink, or (sink null) into
// output, a path below the destination that CheckEntryName gave, with the
// sizes and CRC of the central record. On disk the extract-all driver writes
// it: a Unix mode is kept and a link entry becomes a link, or is refused (the
// result is then extract::EntryUnsafeName and Why says why). told: the
// main thread's bar and stop; a worker thread tells nothing, and it reads
// the job and changes nothing in it.
// plainFile: output is a new file below the destination whose path was
// checked, not a link entry: the engine writes it at once.
Done RunEngine(const Job& job, const packdefs::ArchiveEntry& e, platform::Sink* sink, const std::string& output,
               const unzip::Progress& told, bool plainFile = false)
{
    Done d;
    platform::ClearSystemError();
    unzip::Outcome o;
    if (sink || plainFile) {
        unzip::FileSink file(output.c_str(), 0);
        o = unzip::ExtractToSink(*job.Held, e, sink ? *sink : file, told);
    } else {
        const std::string& dest = job.Opt->Destination;
        std::string relative = output.substr(dest.size());
        packdefs::ArchiveEntry item = e;
        item.Name = relative.c_str();
        int reason = 0, systemError = 0;
        const char* why = extract::ExtractListedEntry(job.Archive.c_str(), dest.c_str(), item, 0, 0, reason,
                                                       systemError, nullptr, job.Held, &told, &o);
        o.Result = reason;
        if (why) d.Why = why;
    }
    d.Result = o.Result;
    d.Crc = o.Crc;
    d.Decoded = o.Decoded;
    d.SystemError = platform::LastSystemError();
    return d;
}

Done ExtractOne(Job& job, const packdefs::ArchiveEntry& e, platform::Sink* sink, const std::string& output, bool plainFile = false)
{
    unzip::Progress told;
    told.Report = &ReportToBar;
    told.Context = &job;
    told.Stop = &job.Stop;
    return RunEngine(job, e, sink, output, told, plainFile);
}

// Whether an entry's name may become a path below the destination (the one
// name rule, which also refuses a path through a linked folder): "" and the
// path, or why not.
std::string CheckEntryName(Job& job, const std::string& name, std::string& output)
{
    char joined[packdefs::MaxPathChars + 1];
    if (const char* why = extract::JoinEntryPath(job.Opt->Destination.c_str(), name.c_str(), joined, &job.Known))
        return why;
    output = joined;
    return std::string();
}

// An entry's path below DEST: its name, or with -j the name's last part;
// part of the name, so it lives as long as the listing.
const char* TargetOf(const Job& job, const packdefs::ArchiveEntry& e)
{
    const char* last = job.Opt->JunkPaths ? std::strrchr(e.Name, kSep) : nullptr;
    return last ? last + 1 : e.Name;
}

// The same for an entry's target; with -j its whole name is judged first,
// so that a name refused with its folders is refused without them too.
std::string CheckEntryPath(Job& job, const packdefs::ArchiveEntry& e, std::string& output)
{
    if (job.Opt->JunkPaths) {
        if (const char* why = extract::JudgeEntryName(e.Name, extract::NativeWindowsRules)) return why;
    }
    return CheckEntryName(job, TargetOf(job, e), output);
}

// With -v, a line on stdout for an entry done, in unzip's words and columns:
// "  inflating: DEST/name", "    testing: name   OK".
void Tell(Job& job, const packdefs::ArchiveEntry& e, const std::string& output, bool good = true)
{
    const Options& opt = *job.Opt;
    if (!opt.Verbose) return;
    std::string verb, shown;
    if (opt.Testing) {
        verb = "testing";
        shown = EscapeText(e.Name);
    } else {
        shown = EscapeText(opt.ShownDestination + output.substr(opt.Destination.size()));
        if (IsFolderEntry(e))
            verb = "creating";
        else if (extract::IsLinkEntry(e))
            verb = "linking";
        else if (e.Method == 0)
            verb = "extracting";
        else if (e.Method == 1)
            verb = "unshrinking";
        else if (e.Method <= 5)
            verb = "unreducing";
        else if (e.Method == 6)
            verb = "exploding";
        else
            verb = "inflating";
    }
    std::string line = std::string(verb.size() < 11 ? 11 - verb.size() : 0, ' ') + verb + ": " + shown;
    if (!IsFolderEntry(e) || opt.Testing) {
        size_t width = DisplayWidth(shown);
        line += std::string(width < 22 ? 22 - width : 0, ' ');
        line += opt.Testing ? (good ? "   OK" : "   failed") : "  ";
    }
    ClearProgress(job.Bar);
    *opt.Out << line << "\n" << std::flush;
}

void Report(Job& job, const std::string& name, const std::string& problem)
{
    ClearProgress(job.Bar);
    *job.Err << "setupzip: " << EscapeText(name) << ": " << problem << "\n";
}

void Fail(Job& job, const std::string& name, const std::string& problem)
{
    ++job.Failed;
    Report(job, name, problem);
}

std::string SystemWords(int code) { return code ? platform::SystemErrorText(code) : std::string("write failed"); }

// Why the folder path (without its trailing separator) is not there: the
// first folder on its way that is missing and why it cannot be made (a file
// in its place, the system's words), or that it could not be made for an
// earlier entry; those are noted in failed. Empty when every folder is there.
std::string FolderProblem(std::set<std::string>& failed, const std::string& path)
{
    size_t length = 0;
    platform::ClearSystemError();
    if (path.empty() || extract::MakeFolders((path + kSep).c_str(), &length)) return std::string();
    int code = platform::LastSystemError();
    std::string folder = path.substr(0, length);
    if (!failed.insert(folder).second) return "not extracted: its folder " + EscapeText(folder) + " could not be made";
    if (platform::PathExists(folder)) return "cannot make the folder " + EscapeText(folder) + ": a file is in its place";
    return "cannot make the folder " + EscapeText(folder) + ": " + SystemWords(code);
}

// After the engine could not create or write output: the system's reason
// (code), or the folder of the path that is not there and why.
void WriteFailure(Job& job, const std::string& name, const std::string& output, int code)
{
    std::string problem;
    if (job.Opt->ToStdout) {
        // One stream: what failed for one entry would fail for every later one.
        job.Stopped = true;
        problem = "cannot write to standard output: " + SystemWords(code) + "; stopping";
    } else if (platform::IsDiskFullError(code)) {
        job.Stopped = true;
        problem = "cannot write " + EscapeText(output) + ": " + platform::SystemErrorText(code) + "; stopping";
    } else {
        bool folder = !output.empty() && output.back() == kSep;
        problem = FolderProblem(job.FailedFolders, output.substr(0, folder ? output.size() - 1 : output.rfind(kSep)));
        if (problem.empty()) problem = "cannot write " + EscapeText(output) + ": " + SystemWords(code);
    }
    ++job.WriteFailures;
    Report(job, name, problem);
}

void Outcome(Job& job, const packdefs::ArchiveEntry& e, const Done& d, const std::string& output)
{
    int result = d.Result;
    if (result == packdefs::ExtractOk) {
        ++job.Written;
        Tell(job, e, output);
    } else if (result == packdefs::ExtractAborted && platform::InterruptRequested()) {
        job.Interrupted = true;
    } else if (result == packdefs::ExtractWriteFailed) {
        WriteFailure(job, e.Name, output, d.SystemError);
    } else if (result == extract::EntryUnsafeName) {
        Fail(job, e.Name, d.Why);
    } else {
        Fail(job, e.Name, EntryProblem(e, result, d.Crc, d.Decoded));
        if (job.Opt->Testing) Tell(job, e, output, false);
    }
}

enum class Answer { Replace, Keep, Rename, Interrupted };

// What to do with the existing file at output; for Rename, the new name
// (relative to the destination) in renamed.
Answer Decide(Job& job, const std::string& output, std::string& renamed)
{
    if (job.IfExists == Existing::Replace) return Answer::Replace;
    if (job.IfExists == Existing::Keep) return Answer::Keep;
    const Terminal& term = *job.Opt->Term;
    if (!term.CanAsk || !term.In) {
        if (job.KeptUnasked.insert(output).second)
            Report(job, output, "exists; kept (-o replaces existing files, -n keeps them without a word)");
        return Answer::Keep;
    }
    ClearProgress(job.Bar);
    std::ostream& err = *job.Err;
    for (;;) {
        err << "replace " << EscapeText(output) << "? [y]es, [n]o, [A]ll, [N]one, [r]ename: " << std::flush;
        std::string line;
        if (!std::getline(*term.In, line)) {
            if (platform::InterruptRequested()) return Answer::Interrupted;
            err << "\n(no answer: this and every other existing file kept)\n";
            job.IfExists = Existing::Keep;
            return Answer::Keep;
        }
        if (line == "y" || line == "yes") return Answer::Replace;
        if (line == "n" || line == "no") return Answer::Keep;
        if (line == "A") {
            job.IfExists = Existing::Replace;
            return Answer::Replace;
        }
        if (line == "N") {
            job.IfExists = Existing::Keep;
            return Answer::Keep;
        }
        if (line == "r" || line == "rename") {
            err << "new name: " << std::flush;
            if (!std::getline(*term.In, renamed)) continue;
            if (!renamed.empty()) return Answer::Rename;
        }
    }
}

// A name in output's folder that no other writer can take: an empty file
// made there under a temporary name of its own (platform::CreateOutputFile).
// 0, or the I/O error and the system's code noted.
int ReserveBeside(const std::string& output, std::string& temporary)
{
    platform::FileRec file;
    platform::AssignFile(file, output.c_str());
    platform::CreateOutputFile(file);
    int code = platform::IoResult();
    if (code != 0) return code;
    temporary = file.Name.get();
    platform::CloseFile(file);
    return platform::IoResult();
}

void ExtractToDisk(Job& job, const packdefs::ArchiveEntry& e)
{
    std::string output;
    std::string problem = CheckEntryPath(job, e, output);
    if (!problem.empty()) return Fail(job, e.Name, problem);
    if (output.size() <= job.Opt->Destination.size()) return;  // the destination itself
    for (;;) {
        if (IsFolderEntry(e)) {
            extract::ForceFolder(output.c_str());
            if (extract::FolderExists(output.c_str())) return Tell(job, e, output);
            return WriteFailure(job, e.Name, output, platform::LastSystemError());
        }
        // A new file's path was just checked; a link entry is made by the driver.
        if (!platform::PathExists(output))
            return Outcome(job, e, ExtractOne(job, e, nullptr, output, !extract::IsLinkEntry(e)), output);

        if (extract::FolderExists(output.c_str())) return Fail(job, e.Name, "not extracted: a folder is in its place");
        if (platform::SameFile(output, job.Archive))
            return Fail(job, e.Name, "not extracted: that is the archive being read");
        std::string renamed;
        switch (Decide(job, output, renamed)) {
        case Answer::Keep: ++job.Kept; return;
        case Answer::Interrupted: job.Interrupted = true; return;
        case Answer::Rename: {
            std::string other;
            problem = CheckEntryName(job, renamed, other);
            if (!problem.empty())
                Report(job, renamed, problem + "; asked again");
            else if (other.size() > job.Opt->Destination.size())
                output = other;
            continue;
        }
        case Answer::Replace: break;
        }
        // The new content (a link too) goes beside the old file and takes its
        // place only when complete and good.
        std::string temporary;
        if (ReserveBeside(output, temporary) != 0)
            return WriteFailure(job, e.Name, output, platform::LastSystemError());
        Done d = ExtractOne(job, e, nullptr, temporary);
        if (d.Result == packdefs::ExtractOk) {
            int code = platform::ReplaceByRename(temporary, output);
            if (code != 0) {
                platform::DeleteFile(temporary.c_str());
                ++job.WriteFailures;
                return Report(job, e.Name, "cannot replace " + EscapeText(output) + ": " + platform::SystemErrorText(code));
            }
        } else {
            platform::DeleteFile(temporary.c_str());
        }
        if (d.Result == packdefs::ExtractWriteFailed) return WriteFailure(job, e.Name, output, d.SystemError);
        return Outcome(job, e, d, output);
    }
}

// sink: where an entry goes when not to disk.
void RunHere(Job& job, const packdefs::ArchiveEntry& e, bool toDisk, platform::Sink* sink)
{
    StartEntry(job.Bar, e);
    platform::ClearSystemError();
    if (toDisk)
        ExtractToDisk(job, e);
    else if (!IsFolderEntry(e))
        Outcome(job, e, ExtractOne(job, e, sink, std::string()), std::string());
    else
        Tell(job, e, std::string());
    FinishEntry(job.Bar);
}

// What came of an entry handed to a worker (where it goes is made again
// when needed, for extract only). One for every chosen entry, made before the
// first is handed: kept small, since an archive of many small entries spends
// a good part of its run on touching their memory for the first time.
struct Handed : Tally {
    bool Folder = false;  // a folder entry already done, handed only to be told in its turn (-v)
};

// Whether an entry whose path is taken may lead to a question: then a path
// is looked at before its entry is handed, since an answer (a new name) could
// lead where later entries in hand are going.
bool MayAsk(const Job& job)
{
    const Terminal& term = *job.Opt->Term;
    return job.IfExists == Existing::Ask && term.CanAsk && term.In;
}

// The chosen entries through the driver: with one worker, one after another
// on this thread (sink: where an entry goes when not to disk). On workers,
// an entry goes to a worker when
// nothing before it can change what becomes of it: a file that meets no path
// in flight, or with test any entry. Everything else (a link, a name refused)
// takes its turn on this thread. So does a file whose path
// is taken: seen here before it is handed when a question may come,
// otherwise by the worker, which then leaves the path alone, and the entry
// takes its turn when its outcome would be reported. Folder entries are made
// here at once. Once a disk is full or Ctrl-C was pressed no entry is begun,
// and new files of later entries that were already done are deleted; a
// worker's full disk is the driver's to make as on one thread.
class ChosenEntries {
public:
    ChosenEntries(Job& job, const std::vector<const packdefs::ArchiveEntry*>& chosen, bool toDisk, bool alone, platform::Sink& sink)
        : job_(job), chosen_(chosen), toDisk_(toDisk), alone_(alone), sink_(sink), runs_(alone ? 0 : chosen.size())
    {
    }

    extract::Turn Prepare(size_t i, const char*& path, uint64_t& bytes)
    {
        if (alone_) return extract::Turn::Here;
        const packdefs::ArchiveEntry& e = *chosen_[i];
        bytes = e.CompressedSize;
        if (!toDisk_) return IsFolderEntry(e) ? FolderDone(i) : extract::Turn::Worker;
        std::string output;
        if (!CheckEntryPath(job_, e, output).empty() || output.size() <= job_.Opt->Destination.size() ||
            extract::IsLinkEntry(e) || output != Output(i))
            return extract::Turn::Here;
        path = TargetOf(job_, e);
        return extract::Turn::Worker;
    }
    extract::Turn Confirm(size_t i)
    {
        const packdefs::ArchiveEntry& e = *chosen_[i];
        const std::string output = Output(i);
        if (IsFolderEntry(e)) {
            extract::ForceFolder(output.c_str());
            // A folder that could not be made is reported in its turn.
            return extract::FolderExists(output.c_str()) ? FolderDone(i) : extract::Turn::Here;
        }
        return MayAsk(job_) && platform::PathExists(output) ? extract::Turn::Here : extract::Turn::Worker;
    }
    void Run(size_t i, int)
    {
        const std::string output = Output(i);
        // Whatever is at the path already, the worker leaves alone.
        platform::SetNewFilesOnly(true);
        platform::DiscardSink discard;  // for test, whose entries have no path
        static_cast<Tally&>(runs_[i]) = RunEngine(job_, *chosen_[i], output.empty() ? &discard : nullptr, output, unzip::Progress(), true);
        platform::SetNewFilesOnly(false);
    }
    void RunHere(size_t i) { setupzip::RunHere(job_, *chosen_[i], toDisk_, &sink_); }
    extract::Settled Settle(size_t i, bool ran)
    {
        const packdefs::ArchiveEntry& e = *chosen_[i];
        Handed& h = runs_[i];
        const std::string output = Output(i);
        if (h.Folder) {
            if (Stopping()) return extract::Settled::Go;
            StartEntry(job_.Bar, e);
            Tell(job_, e, output);
            FinishEntry(job_.Bar);
            return extract::Settled::Go;
        }
        bool good = ran && h.Result == packdefs::ExtractOk;
        if (job_.Stopped) {
            if (good && toDisk_) platform::DeleteFile(output.c_str());
            return extract::Settled::Go;
        }
        if (job_.Interrupted || !ran) {
            if (good) ++job_.Written;
            return extract::Settled::Go;
        }
        if (toDisk_ && h.Result == packdefs::ExtractWriteFailed && platform::IsExistsError(h.SystemError)) {
            RunHere(i);
        } else if (toDisk_ && h.Result == packdefs::ExtractWriteFailed && platform::IsDiskFullError(h.SystemError)) {
            return extract::Settled::DiskFull;
        } else {
            StartEntry(job_.Bar, e);
            Done d;
            static_cast<Tally&>(d) = h;
            Outcome(job_, e, d, output);
            FinishEntry(job_.Bar);
        }
        return extract::Settled::Go;
    }
    void Discard(size_t i, bool ran)
    {
        Handed& h = runs_[i];
        if (h.Folder || !ran || h.Result != packdefs::ExtractOk) return;
        if (job_.Interrupted)
            ++job_.Written;  // Ctrl-C keeps what is whole
        else if (toDisk_)
            platform::DeleteFile(Output(i).c_str());
    }
    bool StopRequested() { return Stopping(); }
    // Ctrl-C reaches the workers through this thread, which looks often.
    void Idle() { Stopping(); }

private:
    bool Stopping()
    {
        if (platform::InterruptRequested()) job_.Interrupted = true;
        return job_.Interrupted || job_.Stopped;
    }
    // A folder entry done here at once; with -v its line waits for its turn.
    extract::Turn FolderDone(size_t i)
    {
        if (job_.Opt->Verbose) {
            runs_[i].Folder = true;
            return extract::Turn::InTurn;
        }
        StartEntry(job_.Bar, *chosen_[i]);
        FinishEntry(job_.Bar);
        return extract::Turn::Done;
    }

    Job& job_;
    const std::vector<const packdefs::ArchiveEntry*>& chosen_;
    bool toDisk_;
    bool alone_;
    platform::Sink& sink_;
    // A handed entry's output path, made again whenever it is needed rather
    // than kept for every entry (memory touched once per entry is what many
    // small entries cost): the destination and the target without its leading
    // separators, as JoinEntryPath joins them (Prepare hands only an entry
    // whose path it gives). Empty for test.
    std::string Output(size_t i) const
    {
        if (!toDisk_) return std::string();
        const char* target = TargetOf(job_, *chosen_[i]);
        while (*target == kSep) ++target;
        return job_.Opt->Destination + target;
    }

    std::vector<Handed> runs_;  // none when alone
};

void RunChosen(Job& job, const std::vector<const packdefs::ArchiveEntry*>& chosen, bool toDisk, int workers, platform::Sink& sink)
{
    ChosenEntries entries(job, chosen, toDisk, workers <= 1, sink);
    if (workers <= 1) return extract::DriveAlone(chosen.size(), entries);
    extract::DriveOptions options;
    options.Workers = workers;
    options.WaitMs = 10;
    extract::Drive(chosen.size(), entries, options);
}

}  // namespace

int ExtractArchive(const std::string& archive, const std::string& shownName, Options& opt)
{
    std::ostream& err = *opt.Err;
    const zipread::Archive& zip = *opt.Zip;
    std::string shown = EscapeText(shownName);
    // Entries that share their data are built to expand without limit: nothing of them is begun.
    size_t overlap = zip.FindOverlap();
    if (overlap != zip.size()) {
        err << "setupzip: " << shown << ": " << EscapeText(zip[overlap].Name) << ": " << zipread::OverlapText
            << (opt.Testing ? "; nothing tested\n" : "; nothing extracted\n");
        return ExitBadArchive;
    }
    std::vector<const packdefs::ArchiveEntry*> chosen;
    uint64_t packed = 0;
    for (size_t i = 0; i < zip.size(); ++i) {
        const packdefs::ArchiveEntry& e = zip[i];
        if (!Selected(opt.Select, e.Name)) continue;
        // With -j a folder entry's files go straight into DEST.
        if (opt.JunkPaths && !opt.Testing && !opt.ToStdout && IsFolderEntry(e)) continue;
        chosen.push_back(&e);
        packed += e.CompressedSize;
    }
    bool toDisk = !opt.Testing && !opt.ToStdout;
    if (toDisk && !chosen.empty()) {
        std::set<std::string> failed;
        std::string problem;
        if (!extract::FolderExists(opt.Destination.c_str()))
            problem = FolderProblem(failed, opt.Destination.substr(0, opt.Destination.size() - 1));
        if (!problem.empty()) {
            err << "setupzip: " << problem << "\n";
            return ExitWriteFailed;
        }
    }

    if (opt.Verbose) *opt.Out << "Archive:  " << shown << "\n";

    Job job;
    job.Archive = archive;
    job.Opt = &opt;
    job.Err = &err;
    job.IfExists = opt.IfExists;
    job.Bar.Columns = opt.Term->Columns;
    job.Bar.RedrawMs = opt.Term->RedrawMs;
    StartProgress(job.Bar, err, opt.Term->ErrIsTerminal && !opt.Quiet, chosen.size(), packed);
    platform::DiscardSink discard;
    platform::StdoutSink toStdout;
    platform::Sink* sink = opt.Testing ? static_cast<platform::Sink*>(&discard) : &toStdout;
    // The run reads the archive through its one hold.
    job.Held = &zip.Source();
    int workers = opt.Workers > 0 ? opt.Workers : unzipall::DefaultWorkers();
    // -p writes one stream: its entries keep to one thread.
    RunChosen(job, chosen, toDisk, !opt.ToStdout && chosen.size() > 1 ? workers : 1, *sink);
    StopProgress(job.Bar);

    if (job.Interrupted) return ReportInterrupted(err);
    if (job.Stopped) return ExitWriteFailed;
    bool unused = ReportUnusedPatterns(opt.Select, err);
    size_t bad = job.Failed + job.WriteFailures;
    if (bad)
        err << "setupzip: " << shown << ": " << bad << " of " << Counted(chosen.size(), "entry", "entries")
            << " not good\n";
    if (!job.KeptUnasked.empty())
        err << "setupzip: " << Counted(job.KeptUnasked.size(), "existing file", "existing files")
            << " kept; -o replaces existing files, -n keeps them without a word\n";
    if (!zip.Complete())
        err << "setupzip: " << shown << ": " << zipread::WalkResultText(zipread::WalkBroken) << "; "
            << Counted(zip.size(), "entry", "entries") << " read before the damage\n";
    if (!opt.Quiet && bad == 0 && job.KeptUnasked.empty() && !unused && !opt.ToStdout && zip.Complete()) {
        if (opt.Testing) {
            err << "setupzip: " << shown << ": " << Counted(chosen.size(), "entry", "entries") << " tested, all good\n";
        } else {
            err << "setupzip: " << Counted(job.Written, "file", "files") << " extracted to "
                << EscapeText(opt.Destination);
            if (job.Kept) err << ", " << Counted(job.Kept, "existing file", "existing files") << " kept";
            err << "\n";
        }
    }
    if (job.WriteFailures) return ExitWriteFailed;
    if (!zip.Complete()) return ExitBadArchive;
    if (job.Failed || !job.KeptUnasked.empty() || unused) return ExitEntriesFailed;
    return ExitOk;
}

}  // namespace setupzip
