#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/parallel_extract.h"
#include "launcher/unzipall.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

// Every path below root with its kind, time and the size and CRC-32 of its contents.
std::vector<std::string> Snapshot(const std::string& root)
{
    std::vector<std::string> all;
    for (const std::string& name : ListTree(root)) {
        std::string path = root + Native(name);
        std::string line = name;
        if (FolderExists(path)) {
            line += " <folder>";
        } else {
            std::string data = ReadFile(path);
            auto when = std::filesystem::last_write_time(path).time_since_epoch().count();
            line += " " + std::to_string(when) + " " + std::to_string(data.size()) + " " + std::to_string(Crc32(data));
        }
        all.push_back(line);
    }
    return all;
}

ZipEntry WithTime(ZipEntry e, uint32_t dosDateTime)
{
    e.DosDateTime = dosDateTime;
    return e;
}

}  // namespace

// On four workers the same files, times and report as on one thread: with
// duplicates (the later wins), a file and a folder of one name in either
// order, failures between good entries, and many entries in a few folders.
TEST(ExtractAllParallel, GivesWhatOneThreadGives)
{
    ScratchDir dir;
    ZipEntry method7 = Stored("m/unsupported.txt", "zzz");
    method7.Method = 7;
    ZipEntry badCrc = Stored("m/bad-crc.txt", "data");
    badCrc.Crc ^= 1;
    std::vector<ZipEntry> many;
    for (int i = 0; i < 300; ++i) {
        std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i % 120) + ".txt";
        // Valid DOS times only (two-second fields 12 to 27): a time the system
        // refuses leaves the file's creation time, which differs between runs.
        many.push_back(WithTime(Stored(name, std::string(size_t(i) * 97, char('a' + i % 26))), 0x5A8E6B2Cu + uint32_t(i % 16)));
    }
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
    };
    // Large earlier entries, so that a later one that did not wait for them would overtake them.
    const std::string large(8 << 20, 'L');
    const std::vector<Case> cases = {
        {"duplicates and shapes",
         {Stored("a/", ""), Stored("a/b.txt", "b"), Stored("c.txt", large), Stored("big", large),
          Stored("big/under.txt", "under a file"), Stored("x/y/z.txt", "deep"),
          Stored("c.txt", "second"), Stored("f", "file"), Stored("f/", ""), Stored("f/g.txt", "under a file"),
          Stored("g/", ""), Stored("g", "file"), Stored("h/i.txt", "i"), Stored("h", "file"), Stored("C.TXT", "case")}},
        {"failures between good entries",
         {Stored("ok1.txt", "1"), method7, Stored("ok2.txt", "2"), badCrc, Stored("../escaped.txt", "no"),
          Stored("ok3.txt", "3")}},
        {"many entries, duplicates among them", many},
    };
    // The workers take their jobs latest first: an entry that did not wait
    // for an earlier one of its path overtakes it every time.
    platform::fault::SetWorkersLatestFirst(true);
    for (const Case& c : cases) {
        std::string archive = dir / (std::string(c.what) + ".zip");
        WriteFile(archive, BuildZip(c.entries));
        std::string one = dir / (std::string(c.what) + "-1/"), four = dir / (std::string(c.what) + "-4/");
        unzipall::ExtractReport r1, r4;
        unzipall::ExtractAllReported(archive.c_str(), one.c_str(), r1);
        unzipall::ExtractAllParallel(archive.c_str(), four.c_str(), r4, 4);
        EXPECT_EQ(Snapshot(one), Snapshot(four)) << c.what;
        EXPECT_EQ(r1.Entries, r4.Entries) << c.what;
        EXPECT_EQ(r1.Failed, r4.Failed) << c.what;
        EXPECT_STREQ(r1.FirstFailedName, r4.FirstFailedName) << c.what;
        EXPECT_EQ(r1.FirstReason, r4.FirstReason) << c.what;
    }
    platform::fault::Reset();
}

namespace {

// Watches an extraction as the launcher does: a window of this thread hands
// each of the engine's notifications to the progress (on Windows this thread
// runs it, on POSIX the notifying worker), Idle takes the window's messages.
struct Watcher {
    static constexpr int16_t Base = 0x100;
    unzipall::ExtractProgress Progress;
    platform::Hwnd Window;
    std::mutex Lock;
    // Under Lock, before the progress answers; percent as the engine sent it.
    std::function<void(uint16_t percent)> Before = [](uint16_t) {};
    bool OverTotal = false;

    Watcher() : Window(platform::CreateNotifyWindow(&Proc, this)) {}
    ~Watcher() { platform::DestroyNotifyWindow(Window); }
    unzipall::ExtractWatch Watch() { return {static_cast<uint16_t>(Window), Base, &Progress, &Idle, this}; }

    static intptr_t Proc(platform::Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, void* context)
    {
        auto& self = *static_cast<Watcher*>(context);
        if (message != platform::WmCommand) return 0;
        std::lock_guard<std::mutex> hold(self.Lock);
        auto& percent = *reinterpret_cast<uint16_t*>(lParam);
        self.Before(percent);
        EXPECT_TRUE(self.Progress.Notify(static_cast<int16_t>(wParam) - Base, percent));
        if (self.Progress.Done() > self.Progress.Total()) self.OverTotal = true;
        return 0;
    }
    static void Idle(void*)
    {
        platform::Message msg;
        while (platform::PeekMessage(msg)) platform::DispatchMessage(msg);
    }
};

// Entries of 256 KB: eight notifications each on the way.
std::vector<ZipEntry> BigEntries(int count)
{
    std::vector<ZipEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(Stored("big/" + std::to_string(i) + ".bin", RandomBytes(256 << 10, uint32_t(i))));
    return entries;
}

}  // namespace

// The share each worker tells adds up, over every worker, to the packed bytes
// of the whole archive, failed entries' too: never more on the way, exactly
// that at the end.
TEST(ExtractProgress, SumsOverTheWorkersToThePackagesBytes)
{
    ScratchDir dir;
    std::vector<ZipEntry> entries = BigEntries(24);
    entries.insert(entries.begin() + 5, Stored("empty.txt", ""));
    entries.insert(entries.begin() + 9, Stored("folder/", ""));
    entries.push_back(Stored("small.txt", "small"));
    entries[12].Method = 7;  // not decoded at all: its bytes count all the same
    uint64_t packed = 0;
    for (const ZipEntry& e : entries) packed += e.Data.size();
    std::string archive = dir / "big.zip";
    WriteFile(archive, BuildZip(entries));
    for (int workers : {1, 4}) {
        Watcher watcher;
        bool partShown = false;
        watcher.Before = [&](uint16_t percent) { partShown |= percent > 0 && percent < 100; };
        unzipall::ExtractWatch watch = watcher.Watch();
        unzipall::ExtractReport report;
        std::string out = dir / ("out" + std::to_string(workers) + "/");
        unzipall::ExtractAllParallel(archive.c_str(), out.c_str(), report, workers, &watch);
        EXPECT_EQ(1u, report.Failed) << workers;
        EXPECT_EQ(packed, watcher.Progress.Total()) << workers;
        EXPECT_EQ(packed, watcher.Progress.Done()) << workers;
        EXPECT_FALSE(watcher.OverTotal) << workers;
        EXPECT_TRUE(partShown) << "the entries' shares on the way came through, " << workers;
        EXPECT_NE(nullptr, watcher.Progress.Current());
    }
}

// A stop in the middle of an entry: that entry ends as aborted, every entry
// begun afterwards is not written, no worker goes on, and an entry held back
// until then is not written either.
TEST(ExtractProgress, AStopEndsEveryWorker)
{
    ScratchDir dir;
    std::vector<ZipEntry> entries = BigEntries(40);
    entries.insert(entries.begin(), {Stored("a.txt", "a"), Stored("b.txt", "b"), Stored("held.txt", "held")});
    std::string archive = dir / "big.zip";
    WriteFile(archive, BuildZip(entries));
    platform::fault::SetHoldBeforeEntry(2);
    Watcher watcher;
    int begun = 0, begunBeforeStop = -1;
    watcher.Before = [&](uint16_t percent) {
        if (watcher.Progress.Stopped()) return;
        if (percent == 0) ++begun;  // each entry's first notification
        if (percent > 0 && percent < 100) {
            watcher.Progress.Stop();
            begunBeforeStop = begun;
        }
    };
    unzipall::ExtractWatch watch = watcher.Watch();
    unzipall::ExtractReport report;
    std::string out = dir / "out/";
    unzipall::ExtractAllParallel(archive.c_str(), out.c_str(), report, 4, &watch);
    platform::fault::Reset();

    ASSERT_GT(begunBeforeStop, 0);
    EXPECT_FALSE(FileExists(out + "held.txt"));
    int written = 0;
    for (const ZipEntry& e : entries) {
        std::string path = out + Native(e.Name);
        if (!FileExists(path)) continue;
        ++written;
        EXPECT_EQ(e.Data, ReadFile(path)) << e.Name;  // what is left is whole
    }
    // Of the entries begun before the stop, the one stopped in the middle is not written.
    EXPECT_LT(written, begunBeforeStop);
    EXPECT_GT(report.Failed, 0u);
}

TEST(PathsInFlight, MeetsWhatCouldTouchAPathInFlight)
{
    // Windows takes names that differ in case, by its own folding, for one
    // file; other systems tell them apart.
    const bool windows = platform::PathSep == '\\';
    extract::PathsInFlight inFlight;
    inFlight.Add(Native("a/b/file.txt").c_str());
    inFlight.Add(Native("made/").c_str());
    inFlight.Add(Native("\xC3\x84.txt").c_str());                 // Ä.txt
    inFlight.Add(Native("\xCE\xA3\xCE\xBF\xCF\x86/\xC3\xA9").c_str());  // Σοφ/é
    struct Case {
        const char* Path;
        bool Meets;
    };
    const Case cases[] = {
        {"a/b/file.txt", true},       // the same file
        {"A/B/FILE.TXT", windows},    // the same where case is ignored
        {"\xC3\xA4.txt", windows},     // ä.txt
        {"\xC3\x84.txt", true},
        {"\xCE\xA3\xCE\x9F\xCE\xA6", windows},  // ΣΟΦ: a file where the folder goes
        {"\xCF\x83\xCE\xBF\xCF\x86/\xC3\x89", windows},  // σοφ/É
        {"A.txt", false},
        {"a//b/./file.txt", true},    // the same, spelled otherwise
        {"a/b/file.txt/x", true},     // below the file
        {"a/b/file.txt/", true},      // a folder where the file goes
        {"a/b", true},                // a file where its folder goes
        {"a", true},
        {"made", true},               // a file where a folder is being made
        {"made/inner.txt", false},    // below that folder: fine
        {"made/", false},
        {"a/b/other.txt", false},     // beside the file
        {"a/", false},
        {"a/bb/file.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Meets, inFlight.Meets(Native(c.Path).c_str())) << c.Path;
    inFlight.Remove(Native("a/b/file.txt").c_str());
    EXPECT_FALSE(inFlight.Meets(Native("a/b/file.txt").c_str()));
    EXPECT_FALSE(inFlight.Meets(Native("a").c_str()));
}

// Outcomes come back in the order handed in, whatever order the workers
// finish in; after a stop, jobs not begun are not run.
TEST(WorkerPool, CollectsInOrderAndSkipsAfterAStop)
{
    std::atomic<int> runs{0};
    auto run = [](void* context, size_t, int) { ++*static_cast<std::atomic<int>*>(context); };
    extract::WorkerPool pool(3, run, &runs);
    ASSERT_TRUE(pool.Started());
    for (size_t round = 0; round < 5; ++round) {
        for (size_t i = 0; i < pool.Capacity(); ++i) pool.Submit(round * 100 + i);
        for (size_t i = 0; i < pool.Capacity(); ++i) {
            size_t job = 0;
            bool ran = false;
            ASSERT_TRUE(pool.CollectOldest(job, ran, -1));
            EXPECT_EQ(round * 100 + i, job);
            EXPECT_TRUE(ran);
        }
    }
    EXPECT_EQ(5 * static_cast<int>(pool.Capacity()), runs.load());
    pool.RequestStop();
    pool.Submit(7);
    size_t job = 0;
    bool ran = true;
    ASSERT_TRUE(pool.CollectOldest(job, ran, -1));
    EXPECT_EQ(7u, job);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(pool.CollectOldest(job, ran, 0)) << "nothing left to collect";
}

// The test order: held jobs go latest first, so the first job handed in
// runs after every other.
TEST(WorkerPool, LatestFirstRunsTheFirstJobLast)
{
    struct Runs {
        std::atomic<int> Count{0};
        std::atomic<int> At[10];
    } runs;
    auto run = [](void* context, size_t job, int) {
        Runs& r = *static_cast<Runs*>(context);
        r.At[job] = r.Count++;
    };
    platform::fault::SetWorkersLatestFirst(true);
    {
        extract::WorkerPool pool(3, run, &runs);
        ASSERT_TRUE(pool.Started());
        for (size_t i = 0; i < 10; ++i) pool.Submit(i);
        for (size_t i = 0; i < 10; ++i) {
            size_t job = 0;
            bool ran = false;
            ASSERT_TRUE(pool.CollectOldest(job, ran, -1));
            EXPECT_EQ(i, job);
        }
    }
    platform::fault::Reset();
    EXPECT_EQ(9, runs.At[0].load());
    EXPECT_EQ(8, runs.At[1].load());
}

// Each started thread begins with every per-thread variable at its initial
// value, whatever the starting thread wrote, and its own writes stay its own.
namespace {
int g_shared = 0;
SETUP_THREAD_LOCAL(int) t_count = 7;
SETUP_THREAD_LOCAL(int*) t_where = &g_shared;
SETUP_THREAD_LOCAL(bool) t_flag = true;

struct Seen {
    int Count;
    int* Where;
    bool Flag;
};

void ReadAndWrite(void* seen)
{
    *static_cast<Seen*>(seen) = Seen{t_count, t_where, t_flag};
    t_count = -3;
    t_where = nullptr;
    t_flag = false;
    static_cast<Seen*>(seen)[1] = Seen{t_count, t_where, t_flag};
}
}  // namespace

TEST(PerThreadVariables, StartAtTheirInitialValuesInEachThreadAndStayApart)
{
    // Threads of StartThread, and threads a library caller starts itself.
    for (bool ours : {true, false}) {
        int mine = 0;
        t_count = 41;
        t_where = &mine;
        t_flag = false;
        Seen seen[2][2] = {};
        if (ours) {
            platform::ThreadHandle a = platform::StartThread(&ReadAndWrite, seen[0]);
            platform::ThreadHandle b = platform::StartThread(&ReadAndWrite, seen[1]);
            ASSERT_NE(a, 0);
            ASSERT_NE(b, 0);
            platform::JoinThread(a);
            platform::JoinThread(b);
        } else {
            std::thread a(&ReadAndWrite, seen[0]);
            std::thread b(&ReadAndWrite, seen[1]);
            a.join();
            b.join();
        }
        for (const auto& s : seen) {
            EXPECT_EQ(s[0].Count, 7) << ours;
            EXPECT_EQ(s[0].Where, &g_shared) << ours;
            EXPECT_TRUE(s[0].Flag) << ours;
            EXPECT_EQ(s[1].Count, -3) << ours;
            EXPECT_EQ(s[1].Where, nullptr) << ours;
            EXPECT_FALSE(s[1].Flag) << ours;
        }
        Seen main = {t_count, t_where, t_flag};
        EXPECT_EQ(main.Count, 41) << ours;
        EXPECT_EQ(main.Where, &mine) << ours;
        EXPECT_FALSE(main.Flag) << ours;
        t_count = 7;
        t_where = &g_shared;
        t_flag = true;
    }
}

namespace {

// Two library callers, each on a thread of its own with an archive of its
// own. Each caller's first file waits until the other caller has made a file
// too (or ended), so both are inside their extraction at once.
struct Caller {
    std::string Archive, Destination;
    int Workers = 1;
    unzipall::ExtractReport Report;
    std::atomic<bool> Created{false}, Ended{false};
    Caller* Other = nullptr;
};
Caller* g_callers[2];

void MeetTheOtherCaller(const char* path)
{
    for (Caller* c : g_callers) {
        if (std::string(path).rfind(c->Destination, 0) != 0) continue;
        c->Created = true;
        while (!c->Other->Created && !c->Other->Ended) platform::fault::Pause();
    }
}

void RunCaller(void* caller)
{
    Caller& c = *static_cast<Caller*>(caller);
    unzipall::ExtractAllParallel(c.Archive.c_str(), c.Destination.c_str(), c.Report, c.Workers);
    c.Ended = true;
}

}  // namespace

// Each caller reads its own archive, however the two runs interleave: the
// archive's handle and the engine's state are the caller's own.
TEST(ExtractAllParallel, TwoCallersOnTwoThreadsExtractTwoArchives)
{
    for (int workers : {1, 2}) {
        ScratchDir dir;
        Caller callers[2];
        std::vector<ZipEntry> entries[2];
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 12; ++i)
                entries[k].push_back(Stored("f" + std::to_string(i), RandomBytes(70000 + size_t(i) * 1000, uint32_t(k * 100 + i))));
            callers[k].Archive = dir / ("in" + std::to_string(k) + ".zip");
            WriteFile(callers[k].Archive, BuildZip(entries[k]));
            callers[k].Destination = dir / ("out" + std::to_string(k)) + Native("/");
            callers[k].Workers = workers;
            callers[k].Other = &callers[1 - k];
            g_callers[k] = &callers[k];
        }
        platform::fault::SetCreateHook(&MeetTheOtherCaller);
        platform::ThreadHandle a = platform::StartThread(&RunCaller, &callers[0]);
        platform::ThreadHandle b = platform::StartThread(&RunCaller, &callers[1]);
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        platform::JoinThread(a);
        platform::JoinThread(b);
        platform::fault::SetCreateHook(nullptr);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(0u, callers[k].Report.Failed) << workers << " " << k;
            EXPECT_TRUE(callers[k].Created) << workers << " " << k;
            for (const ZipEntry& e : entries[k])
                EXPECT_TRUE(ReadFile(callers[k].Destination + e.Name) == e.Data) << workers << " " << k << " " << e.Name;
        }
    }
}

namespace {

std::string ReadNamed(const std::string& utf8Path)
{
    std::ifstream in(std::filesystem::u8path(utf8Path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Two names that Windows takes for one file: there the later entry waits for
// the earlier one and wins, even with the workers taking the latest job
// first; elsewhere they are two files.
TEST(ExtractAllParallel, TheLaterOfTwoNamesForOneFileWins)
{
    const bool windows = platform::PathSep == '\\';
    ScratchDir dir;
    std::string archive = dir / "in.zip";
    std::vector<ZipEntry> entries = {Stored("\xC3\x84.txt", "earlier"), Stored("b.txt", "b"), Stored("\xC3\xA4.txt", "later")};
    for (ZipEntry& e : entries) e.Flags = 0x800;  // UTF-8 names
    WriteFile(archive, BuildZip(entries));
    std::string out = dir / "out" + Native("/");
    platform::fault::SetWorkersLatestFirst(true);
    unzipall::ExtractReport report;
    unzipall::ExtractAllParallel(archive.c_str(), out.c_str(), report, 4);
    platform::fault::SetWorkersLatestFirst(false);
    EXPECT_EQ(0u, report.Failed);
    EXPECT_EQ(windows ? 2u : 3u, ListTree(out).size());
    EXPECT_EQ("later", ReadNamed(out + "\xC3\xA4.txt"));
    EXPECT_EQ(windows ? "later" : "earlier", ReadNamed(out + "\xC3\x84.txt"));
}

// A disk that fills in the middle of many entries, with the workers taking
// the latest first so that later entries take the space first: four workers
// leave exactly the files, and the report, of one thread, run after run.
TEST(ExtractAllParallel, AFullDiskLeavesWhatOneThreadLeaves)
{
    ScratchDir dir;
    std::vector<ZipEntry> entries;
    uint32_t seed = 5;
    for (int i = 0; i < 120; ++i) {
        // Sizes that differ, so that a smaller later entry still fits where a larger one did not.
        std::string data(size_t(500 + (i * 1237) % 4000), '\0');
        for (char& c : data) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        entries.push_back(Stored("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin", data));
    }
    std::string archive = dir / "in.zip";
    WriteFile(archive, BuildZip(entries));
    constexpr int64_t kQuota = 150000;
    auto run = [&](const std::string& out, int workers, unzipall::ExtractReport& report) {
        platform::fault::Reset();
        platform::fault::SetWorkersLatestFirst(workers > 1);
        platform::fault::SetWriteQuota(kQuota);
        unzipall::ExtractAllParallel(archive.c_str(), out.c_str(), report, workers);
        platform::fault::Reset();
    };
    std::string one = dir / "one" + Native("/");
    unzipall::ExtractReport r1;
    run(one, 1, r1);
    ASSERT_EQ(packdefs::ExtractWriteFailed, r1.FirstReason);
    ASSERT_EQ(platform::ErrorDiskFull, r1.FirstSystemError);
    const std::vector<std::string> want = Snapshot(one);
    ASSERT_GT(want.size(), 10u);
    for (int round = 0; round < 20; ++round) {
        std::string four = dir / ("four" + std::to_string(round)) + Native("/");
        unzipall::ExtractReport r4;
        run(four, 4, r4);
        EXPECT_EQ(want, Snapshot(four)) << "round " << round;
        EXPECT_EQ(r1.Failed, r4.Failed) << "round " << round;
        EXPECT_STREQ(r1.FirstFailedName, r4.FirstFailedName) << "round " << round;
        EXPECT_EQ(r1.FirstSystemError, r4.FirstSystemError) << "round " << round;
    }
}

// A package held as a region of a larger file (a program with its package
// after the image, a signature after that) unpacks as the archive alone does,
// on one thread and on four: the other archive in front and the end record
// in the bytes behind it are outside the region, and so never seen.
TEST(ExtractAllParallel, APackageHeldAsARegionOfItsFile)
{
    ScratchDir dir;
    std::vector<ZipEntry> entries = {Stored("Setup.exe", "installer"), Stored("data/", ""),
                                     Stored("data/a.bin", RandomBytes(300000, 3)), Stored("data/b.txt", "b")};
    std::string package = BuildZip(entries);
    std::string decoy = BuildZip({Stored("decoy.txt", "not this one")});
    std::string front = RandomBytes(5000, 1) + decoy, back = decoy + RandomBytes(77, 2);
    std::string standalone = dir / "package.zip", program = dir / "program.exe";
    WriteFile(standalone, package);
    WriteFile(program, front + package + back);
    std::string want = dir / "want/";
    unzipall::ExtractReport wanted;
    unzipall::ExtractAllReported(standalone.c_str(), want.c_str(), wanted);
    ASSERT_EQ(wanted.Failed, 0u);
    ASSERT_EQ(wanted.Entries, entries.size());

    platform::HeldFile held(program.c_str(), int64_t(front.size()), int64_t(package.size()));
    for (int workers : {1, 4}) {
        std::string out = dir / ("out" + std::to_string(workers) + "/");
        unzipall::ExtractReport report;
        unzipall::ExtractAllParallel(held, out.c_str(), report, workers);
        EXPECT_EQ(report.Entries, entries.size()) << workers;
        EXPECT_EQ(report.Failed, 0u) << workers;
        EXPECT_TRUE(report.Complete) << workers;
        EXPECT_EQ(Snapshot(out), Snapshot(want)) << workers;
    }
}
