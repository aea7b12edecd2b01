// ExtractToSink: every kind of source and sink, the progress callback and
// the caller's stop flag.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "packdefs/packdefs.h"
#include "platform/platform.h"
#include "platform/sink.h"
#include "tests/support/test_support.h"
#include "unzip/unzip.h"

using namespace testing_support;

namespace {

// Standard output goes to the file at path while it lives.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::string& path)
    {
        std::fflush(stdout);
#ifdef _WIN32
        int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
        saved_ = ::_dup(1);
        ::_dup2(fd, 1);
        ::_close(fd);
#else
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        saved_ = ::dup(1);
        ::dup2(fd, 1);
        ::close(fd);
#endif
    }
    ~StdoutToFile()
    {
#ifdef _WIN32
        ::_dup2(saved_, 1);
        ::_close(saved_);
#else
        ::dup2(saved_, 1);
        ::close(saved_);
#endif
    }

private:
    int saved_;
};

packdefs::ArchiveEntry RecordOf(const CentralEntry& e)
{
    packdefs::ArchiveEntry r;
    r.LocalHeaderPos = e.LocalOffset;
    r.Crc = e.Crc;
    r.CompressedSize = e.CompressedSize;
    r.UncompressedSize = e.UncompressedSize;
    r.Method = e.Method;
    return r;
}

enum class Kind { File, Discard, Stdout, Memory };

// The entry decoded into a sink of that kind; bytes: what the sink kept
// (nothing for discard).
unzip::Outcome Decode(Kind kind, const platform::HeldFile& source, const CentralEntry& e, const ScratchDir& dir,
                      std::string& bytes)
{
    packdefs::ArchiveEntry central = RecordOf(e);
    bytes.clear();
    switch (kind) {
    case Kind::File: {
        std::string path = dir / "out.bin";
        unzip::FileSink sink(path.c_str(), 0);
        unzip::Outcome o = unzip::ExtractToSink(source, central, sink);
        bytes = ReadFile(path);
        std::remove(path.c_str());
        return o;
    }
    case Kind::Discard: {
        platform::DiscardSink sink;
        return unzip::ExtractToSink(source, central, sink);
    }
    case Kind::Stdout: {
        std::string path = dir / "stdout.bin";
        unzip::Outcome o;
        {
            StdoutToFile captured(path);
            platform::StdoutSink sink;
            o = unzip::ExtractToSink(source, central, sink);
        }
        bytes = ReadFile(path);
        return o;
    }
    case Kind::Memory: {
        platform::MemorySink sink;
        unzip::Outcome o = unzip::ExtractToSink(source, central, sink);
        bytes.assign(reinterpret_cast<const char*>(sink.Data()), sink.Size());
        return o;
    }
    }
    return unzip::Outcome();
}

TEST(ExtractToSink, EveryKindOfSinkAndSourceGivesTheSameBytesAndCrc)
{
    ScratchDir dir;
    const struct {
        Kind K;
        const char* Name;
    } kinds[] = {{Kind::File, "file"}, {Kind::Discard, "discard"}, {Kind::Stdout, "stdout"}, {Kind::Memory, "memory"}};
    // Methods 0 to 6 and 8, and LZMA.
    for (const std::string& path : {FixturePath("legacy/mixed_methods.zip"), GenPath("lzma/7z-d64k-eos-on.zip")}) {
        std::string archive = ReadFile(path);
        ASSERT_FALSE(archive.empty()) << path;
        platform::HeldFile held(path.c_str());
        ASSERT_EQ(0, held.Result());
        platform::HeldFile inMemory(archive.data(), archive.size());
        const struct {
            const platform::HeldFile& S;
            const char* Name;
        } sources[] = {{held, "held"}, {inMemory, "memory"}};
        for (const CentralEntry& e : ReadCentral(archive)) {
            for (const auto& source : sources) {
                for (const auto& k : kinds) {
                    std::string bytes;
                    unzip::Outcome o = Decode(k.K, source.S, e, dir, bytes);
                    std::string what = e.Name + " from " + source.Name + " into " + k.Name;
                    EXPECT_EQ(packdefs::ExtractOk, o.Result) << what;
                    EXPECT_EQ(e.Crc, o.Crc) << what;
                    EXPECT_EQ(e.UncompressedSize, o.Decoded) << what;
                    if (k.K == Kind::Discard) continue;
                    EXPECT_EQ(e.UncompressedSize, bytes.size()) << what;
                    EXPECT_EQ(e.Crc, Crc32(bytes)) << what;
                }
            }
        }
    }
}

// What the caller learns when the entry cannot be had: a bad place, data cut
// short, a sink that runs out of room. Nothing is left at a file sink's path.
TEST(ExtractToSink, FailuresComeBackAsResults)
{
    ScratchDir dir;
    std::string content = TextBytes(50000, 7);
    std::string archive = BuildZip({Stored("a.txt", content)});
    CentralEntry e = ReadCentral(archive)[0];
    const struct {
        const char* What;
        size_t Keep;           // bytes of the archive the source holds
        int64_t HeaderAt;
        size_t MemoryLimit;    // 0: a file sink
        int Expected;
    } cases[] = {
        {"whole", archive.size(), 0, 0, packdefs::ExtractOk},
        {"no local header there", archive.size(), 5, 0, packdefs::ExtractBadArchive},
        {"header past the end", archive.size(), int64_t(archive.size()) + 100, 0, packdefs::ExtractBadArchive},
        {"a negative position", archive.size(), -1, 0, packdefs::ExtractBadArchive},
        {"a position past 32 bits, past the end", archive.size(), int64_t(1) << 32, 0, packdefs::ExtractBadArchive},
        {"data cut short", 30 + 5 + 20000, 0, 0, packdefs::ExtractReadFailed},
        {"a sink too small", archive.size(), 0, 40000, packdefs::ExtractWriteFailed},
        {"a sink just large enough", archive.size(), 0, content.size(), packdefs::ExtractOk},
    };
    for (const auto& c : cases) {
        platform::HeldFile source(archive.data(), c.Keep);
        packdefs::ArchiveEntry central = RecordOf(e);
        central.LocalHeaderPos = c.HeaderAt;
        std::string path = dir / "out.txt";
        unzip::Outcome o;
        if (c.MemoryLimit) {
            platform::MemorySink sink(c.MemoryLimit);
            o = unzip::ExtractToSink(source, central, sink);
            if (o.Result == packdefs::ExtractOk) {
                EXPECT_EQ(content.size(), sink.Size()) << c.What;
            }
        } else {
            unzip::FileSink sink(path.c_str(), 0);
            o = unzip::ExtractToSink(source, central, sink);
        }
        EXPECT_EQ(c.Expected, o.Result) << c.What;
        bool kept = c.Expected == packdefs::ExtractOk && !c.MemoryLimit;
        EXPECT_EQ(kept, FileExists(path)) << c.What;
        EXPECT_EQ(kept ? std::vector<std::string>{"out.txt"} : std::vector<std::string>{}, ListTree(dir.Path()))
            << c.What;
        std::remove(path.c_str());
    }
}

struct Told {
    std::vector<int> Percents;
    std::atomic<bool> Stop{false};
    int StopAt = -1;  // the report (by its index) at which the caller stops; -1: never
};

void Report(void* context, int percent)
{
    Told& t = *static_cast<Told*>(context);
    if (static_cast<int>(t.Percents.size()) == t.StopAt) t.Stop.store(true);
    t.Percents.push_back(percent);
}

// The callback hears 0, then rising percents, then 100 once whole; the
// caller's flag stops the entry wherever it is set, also at the last report,
// and a stopped entry leaves nothing.
TEST(ExtractToSink, ProgressGoesToTheCallbackAndTheCallersFlagStops)
{
    ScratchDir dir;
    std::string content = RandomBytes(200000, 3);  // stored: many refills, many percents
    std::string archive = BuildZip({Stored("big.bin", content)});
    CentralEntry e = ReadCentral(archive)[0];
    packdefs::ArchiveEntry central = RecordOf(e);
    platform::HeldFile source(archive.data(), archive.size());
    std::string path = dir / "big.bin";

    Told all;
    {
        unzip::FileSink sink(path.c_str(), 0);
        unzip::Progress p;
        p.Report = &Report;
        p.Context = &all;
        p.Stop = &all.Stop;
        EXPECT_EQ(packdefs::ExtractOk, unzip::ExtractToSink(source, central, sink, p).Result);
    }
    ASSERT_GE(all.Percents.size(), 3u);
    EXPECT_EQ(0, all.Percents.front());
    EXPECT_EQ(100, all.Percents.back());
    // Rising, each percent once; the last report, of the whole entry, may repeat 100.
    for (size_t i = 1; i + 1 < all.Percents.size(); ++i) EXPECT_LT(all.Percents[i - 1], all.Percents[i]) << i;
    EXPECT_EQ(content, ReadFile(path));
    std::remove(path.c_str());

    for (int stopAt : {0, 1, static_cast<int>(all.Percents.size()) - 1}) {
        Told t;
        t.StopAt = stopAt;
        unzip::FileSink sink(path.c_str(), 0);
        unzip::Progress p;
        p.Report = &Report;
        p.Context = &t;
        p.Stop = &t.Stop;
        EXPECT_EQ(packdefs::ExtractAborted, unzip::ExtractToSink(source, central, sink, p).Result) << stopAt;
        // Nothing told after the stop is seen, which is at the next refill at the latest.
        EXPECT_LE(t.Percents.size(), static_cast<size_t>(stopAt) + 2) << stopAt;
        EXPECT_TRUE(ListTree(dir.Path()).empty()) << stopAt;
    }
}

}  // namespace
