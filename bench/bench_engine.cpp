// In-process speed of the engine's CRC-32 (against zlib's crc32 and
// libdeflate's) and of the legacy decoders (every entry of the given archives
// through ExtractEntry, written to a scratch file), in MB/s of output.
// Usage: bench_engine [--runs N] [--crc-mb N] [legacy archives...]
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "packdefs/packdefs.h"
#include "unzip/engine_state.h"
#include "unzip/unzip.h"
#include "zipread/archive.h"

namespace fs = std::filesystem;

namespace {

// CPU time of this process, less disturbed than wall time on a shared machine.
double CpuNow()
{
    timespec ts;
    // The process clock adds up the CPU time of all threads, so work an engine thread does is
    // counted too.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Best is in seconds and starts far above a real run, so the first timed run replaces it. Run has
// to process the whole amount that Race is told about, or the printed rate is wrong.
struct Contender {
    std::string Label;
    std::function<void()> Run;
    double Best = 1e9;
};

// Contenders take turns, so that each one's best run comes from the same
// stretch of time; prints MB/s of megabytes per run.
void Race(std::vector<Contender>& contenders, double megabytes, int runs)
{
    for (int i = 0; i < runs; ++i) {
        for (Contender& c : contenders) {
            double t0 = CpuNow();
            c.Run();
            c.Best = std::min(c.Best, CpuNow() - t0);
        }
    }
    for (const Contender& c : contenders) {
        std::printf("  %-44s %9.1f MB/s", c.Label.c_str(), megabytes / c.Best);
        // The first contender is the reference. Dividing times this way gives a ratio of speeds:
        // 0.20 s here against 0.10 s for the first one prints 2.00, meaning the first is twice as
        // fast.
        if (&c != &contenders[0]) std::printf("   ours/this %.2f", c.Best / contenders[0].Best);
        std::printf("\n");
    }
}

void BenchCrc(size_t megabytes, int runs)
{
    // A megabyte is 1,000,000 bytes here, matching the division by 1e6 in the call to Race.
    std::vector<uint8_t> data(megabytes * 1000000);
    uint32_t x = 12345;
    for (uint8_t& b : data) {
        // A linear congruential generator modulo 2^32 with a fixed seed, so each run of the
        // program checksums the same bytes. The top byte is taken because the low bits of such a
        // generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    uint32_t want = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    // UpdateCrc32 works on the bare CRC register: the caller starts it at all ones and inverts the
    // result. zlib's crc32 does both itself, hence its start value of 0.
    if (~unzip::UpdateCrc32(0xFFFFFFFFu, data.data(), data.size()) != want) {
        std::printf("CRC-32: ours differs from zlib's\n");
        std::exit(1);
    }
    std::printf("CRC-32 of %zu MB in memory (CPU time, best of %d)\n", megabytes, runs);
    // Writing results to a volatile keeps the compiler from dropping checksums that nobody reads.
    volatile uint32_t sink = 0;
    // FoldCrc as WriteOutput calls it: one 32768-byte window at a time.
    auto windows = [&](uint32_t (*update)(uint32_t, const uint8_t*, size_t)) {
        uint32_t c = 0xFFFFFFFFu;
        // The register is carried from window to window, and the last window may be short:
        // 1,000,000 bytes make 30 full windows and one of 16,960 bytes.
        for (size_t i = 0; i < data.size(); i += 32768)
            c = update(c, data.data() + i, std::min<size_t>(32768, data.size() - i));
        sink = c;
    };
    std::vector<Contender> contenders;
    contenders.push_back({"ours, UpdateCrc32 in 32 KB windows", [&] { windows(unzip::UpdateCrc32); }});
    // The start value 0 is fine here because this result is only timed, not compared.
    contenders.push_back({"ours, whole buffer", [&] { sink = unzip::UpdateCrc32(0, data.data(), data.size()); }});
    contenders.push_back({"zlib crc32, in 32 KB windows", [&] {
                              uLong c = 0;
                              for (size_t i = 0; i < data.size(); i += 32768)
                                  c = crc32(c, data.data() + i,
                                            static_cast<uInt>(std::min<size_t>(32768, data.size() - i)));
                              sink = static_cast<uint32_t>(c);
                          }});
#ifdef HAVE_LIBDEFLATE
    contenders.push_back(
        {"libdeflate_crc32, whole buffer", [&] { sink = libdeflate_crc32(0, data.data(), data.size()); }});
#endif
    contenders.push_back({"ours, table only (the fallback)", [&] { windows(unzip::UpdateCrc32Portable); }});
    Race(contenders, static_cast<double>(data.size()) / 1e6, runs);
    (void)sink;
}

// The file entries of an archive, as the listing gives them.
std::vector<packdefs::ArchiveEntry> ListEntries(const zipread::Archive& zip)
{
    std::vector<packdefs::ArchiveEntry> entries;
    for (size_t i = 0; i < zip.size(); ++i) {
        // Names ending in the path separator are directories and have nothing to decode. The
        // length test comes first so that an empty name doesn't index before its start.
        size_t len = std::strlen(zip[i].Name);
        if (len > 0 && zip[i].Name[len - 1] != platform::PathSep) entries.push_back(zip[i]);
    }
    return entries;
}

void BenchLegacy(const std::vector<std::string>& archives, int runs)
{
    // The process id in the name keeps two benchmarks running at once from writing to the same
    // file.
    fs::path scratch = fs::temp_directory_path() / ("bench_engine." + std::to_string(::getpid()) + ".out");
    std::printf("Legacy decoders: every entry through ExtractEntry to a scratch file (CPU time, best of %d)\n", runs);
    for (const std::string& archive : archives) {
        zipread::Archive zip;
        zip.Open(archive.c_str());
        std::vector<packdefs::ArchiveEntry> entries = ListEntries(zip);
        uint64_t bytes = 0;
        for (const packdefs::ArchiveEntry& e : entries) bytes += e.UncompressedSize;
        // An untimed pass first proves that each entry decodes, since the timed loop ignores
        // results. It also brings the archive into the file cache before the clock starts.
        for (const packdefs::ArchiveEntry& e : entries) {
            int r = unzip::ExtractEntryAt(archive.c_str(), scratch.c_str(), 0, e.LocalHeaderPos, 0, 0);
            if (r != 0) {
                std::printf("  %s: entry at %lld (method %u) gives %d\n", archive.c_str(),
                            static_cast<long long>(e.LocalHeaderPos), e.Method, r);
                std::exit(1);
            }
        }
        double best = 1e9;
        for (int i = 0; i < runs; ++i) {
            double t0 = CpuNow();
            for (const packdefs::ArchiveEntry& e : entries)
                unzip::ExtractEntryAt(archive.c_str(), scratch.c_str(), 0, e.LocalHeaderPos, 0, 0);
            best = std::min(best, CpuNow() - t0);
        }
        std::string label = fs::path(archive).filename().string() + " (" + std::to_string(entries.size()) + " entries)";
        std::printf("  %-44s %9.1f MB/s  (%.1f MB out)\n", label.c_str(), bytes / 1e6 / best, bytes / 1e6);
    }
    // With an error code, remove doesn't throw when there is no scratch file, as when no archive
    // held a file entry.
    std::error_code ec;
    fs::remove(scratch, ec);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    size_t crcMegabytes = 256;
    std::vector<std::string> archives;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option counts as one only if a value follows it; otherwise the word is taken as an
        // archive name.
        if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--crc-mb" && i + 1 < argc)
            crcMegabytes = std::strtoul(argv[++i], nullptr, 10);
        else
            archives.push_back(a);
    }
    BenchCrc(crcMegabytes, runs);
    if (!archives.empty()) BenchLegacy(archives, runs);
    return 0;
}
