// Inflate speed: our InflateEntry against zlib and libdeflate on 50 MB of text
// and 50 MB of binaries gathered from the machine, compressed once by zlib.
// Usage: bench_inflate [megabytes per corpus] [runs] [ours]  ("ours": only our decoder)
//        bench_inflate --save DIR [megabytes]   writes the two raw streams to DIR
//        bench_inflate --stream FILE [runs]     decodes one raw stream with ours only (for profiling)
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "bench/bench_support.h"
#include "platform/platform.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "unzip/unzip.h"

namespace fs = std::filesystem;

namespace {

using bench::CpuNow;
using bench::Gather;
using bench::ReadWhole;

// Compresses in a single deflate call. The negative window bits select a raw stream with a 32 KB
// window and no zlib header or trailer, which is the form a ZIP entry holds.
std::string DeflateRaw(const std::string& data)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound has to come after deflateInit2, as the bound depends on the chosen parameters.
    // With that much room one Z_FINISH call completes the stream, so a result other than
    // Z_STREAM_END is treated as fatal.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Appends the low byte first whatever the host's byte order, as ZIP fields require. Put32 builds
// on it, so 0x04034B50 comes out as the bytes 50 4B 03 04.
void Put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A local header and the data: all ExtractEntry reads.
std::string OneEntryArchive(const std::string& raw, uint32_t crc, size_t size)
{
    std::string a;
    // The fields must follow in the order of the ZIP local header: signature, version needed,
    // flags, method (8 is deflate), time and date, CRC, packed size, unpacked size, name length,
    // extra length. Flags of 0 say that the CRC and sizes stand here and not in a descriptor after
    // the data.
    Put32(a, 0x04034B50);
    Put16(a, 20);
    Put16(a, 0);
    Put16(a, 8);
    Put32(a, 0x5A8E6B2C);
    Put32(a, crc);
    Put32(a, static_cast<uint32_t>(raw.size()));
    Put32(a, static_cast<uint32_t>(size));
    // This length must match the name appended below, because a reader finds the start of the data
    // by skipping the name and the extra field.
    Put16(a, 5);
    Put16(a, 0);
    return a + "e.bin" + raw;
}

// Returns the smallest CPU time of the runs, since disturbances can only add to it. With no runs
// the result stays at 1e9.
double Seconds(const std::function<void()>& f, int runs)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        double t0 = CpuNow();
        f();
        best = std::min(best, CpuNow() - t0);
    }
    return best;
}

// InflateEntry with the engine set up as ExtractEntry sets it up, writing to /dev/null.
int InflateToNull(const std::string& streamPath, int32_t packedSize, uint32_t& crc)
{
    using namespace unzip;
    // EngineState is shared by the whole process, so calls must not overlap. Each call sets the
    // fields again, because values left by the previous decode, such as PackedRead or the CRC,
    // would spoil the next one.
    EngineStateRec& s = EngineState;
    s.OutWindow = new uint8_t[OutWindowSize]();
    platform::AssignFile(s.ArchiveFile, streamPath.c_str());
    platform::OpenForReading(s.ArchiveFile);
    platform::IoResult();
    // The sink lives on this stack frame, so Output is cleared before returning to leave no
    // pointer to a dead object.
    bench::NullFileSink sink;
    s.Output = &sink;
    platform::IoResult();
    s.PackedSize = packedSize;
    s.PackedRead = 0;
    s.AbortRequested = false;
    s.InputExhausted = false;
    s.ProgressWindow = 0;
    s.ProgressCommand = 0;
    s.LastPercent = 0;
    // The CRC register starts at all ones and is inverted after decoding, which makes the value
    // comparable with zlib's crc32.
    s.CrcValue = 0xFFFFFFFFu;
    int r = InflateEntry();
    crc = ~s.CrcValue;
    platform::CloseFile(s.ArchiveFile);
    platform::IoResult();
    s.Output = nullptr;
    delete[] s.OutWindow;
    s.OutWindow = nullptr;
    return r;
}

// Set by main before the first Bench call. It leaves InflateEntry as the sole contender and skips
// the check of zlib's output.
bool OnlyOurs = false;

// Compresses the corpus once, writes it both as a bare stream and as a one-entry archive, proves
// that our decoder restores it, and then times the contenders on the same data.
void Bench(const char* name, const std::string& data, const fs::path& dir, int runs)
{
    std::string raw = DeflateRaw(data);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    fs::path streamPath = dir / (std::string(name) + ".deflate");
    fs::path archivePath = dir / (std::string(name) + ".zip");
    fs::path outPath = dir / (std::string(name) + ".out");
    // The temporary streams are destroyed at the end of each statement, which flushes and closes
    // the files before a decoder opens them.
    std::ofstream(streamPath, std::ios::binary) << raw;
    std::ofstream(archivePath, std::ios::binary) << OneEntryArchive(raw, crc, data.size());
    double mb = data.size() / 1e6;
    std::printf("%s: %.1f MB, compressed to %.1f MB by zlib level 6 (ours/this: speed of the first line over "
                "that line's; CPU time, best of %d)\n",
                name, mb, raw.size() / 1e6, runs);

    uint32_t ourCrc = 0;
    int r = InflateToNull(streamPath.string(), static_cast<int32_t>(raw.size()), ourCrc);
    // Speed means nothing if the output is wrong, so the result and CRC are checked once before
    // the timing; the timed runs of this decoder ignore both.
    if (r != 0 || ourCrc != crc) {
        std::printf("  our inflate failed: result %d, crc %08x instead of %08x\n", r, ourCrc, crc);
        std::exit(1);
    }
    // Sized to the full output, so that zlib can finish in one Z_FINISH call without being drained
    // in between.
    std::string out(data.size(), '\0');
    auto zlibInflate = [&] {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        z.avail_in = static_cast<uInt>(raw.size());
        z.next_out = reinterpret_cast<Bytef*>(&out[0]);
        z.avail_out = static_cast<uInt>(out.size());
        int st = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        return st;
    };
    if (!OnlyOurs && (zlibInflate() != Z_STREAM_END || out != data)) std::abort();

    // Contenders take turns, so that each one's best run comes from the same
    // stretch of time on a shared machine.
    struct Contender {
        const char* Label;
        std::function<void()> Run;
        double Best = 1e9;
    };
    std::vector<Contender> contenders;
#ifdef HAVE_LIBDEFLATE
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
#endif
    // Our decoder must stay the first contender: the ratios below are taken against element 0.
    contenders.push_back({"ours, InflateEntry (+CRC, to /dev/null)",
                          [&] { InflateToNull(streamPath.string(), static_cast<int32_t>(raw.size()), ourCrc); }});
    if (!OnlyOurs) {
        contenders.push_back({"ours, ExtractEntry (+CRC, to a file)", [&] {
                                  if (unzip::ExtractEntry(archivePath.c_str(), outPath.c_str(), 0, 0, 0, 0) != 0)
                                      std::abort();
                              }});
        // zlib fed and drained as the engine is: 2048-byte reads, a 32768-byte
        // window written out with its CRC when full.
        contenders.push_back({"zlib, the engine's I/O (+crc32, /dev/null)", [&] {
                                  int fd = open(streamPath.c_str(), O_RDONLY);
                                  int outFd = open("/dev/null", O_WRONLY);
                                  z_stream z{};
                                  inflateInit2(&z, -15);
                                  static unsigned char inBuf[2048], window[32768];
                                  // Called with a null buffer, crc32 returns its start value.
                                  uLong c = crc32(0, nullptr, 0);
                                  z.next_out = window;
                                  z.avail_out = sizeof window;
                                  for (int st = Z_OK; st != Z_STREAM_END;) {
                                      // Input is refilled only once zlib has used up the last
                                      // block. avail_in starts at 0, so the first pass reads
                                      // before inflate is called.
                                      if (z.avail_in == 0) {
                                          ssize_t n = read(fd, inBuf, sizeof inBuf);
                                          if (n <= 0) std::abort();
                                          z.next_in = inBuf;
                                          z.avail_in = static_cast<uInt>(n);
                                      }
                                      st = inflate(&z, Z_NO_FLUSH);
                                      if (st != Z_OK && st != Z_STREAM_END) std::abort();
                                      // The window is written when full and once more at the end
                                      // of the stream, where it may be partly filled. For
                                      // 50,000,000 bytes that is 1,525 full windows and a last one
                                      // of 28,800 bytes.
                                      if (z.avail_out == 0 || st == Z_STREAM_END) {
                                          uInt n = static_cast<uInt>(sizeof window - z.avail_out);
                                          c = crc32(c, window, n);
                                          if (write(outFd, window, n) != static_cast<ssize_t>(n)) std::abort();
                                          // Handing zlib the start of the buffer again is allowed
                                          // because inflate keeps its own copy of the history it
                                          // needs for back references.
                                          z.next_out = window;
                                          z.avail_out = sizeof window;
                                      }
                                  }
                                  inflateEnd(&z);
                                  close(fd);
                                  close(outFd);
                                  if (c != crc) std::abort();
                              }});
        contenders.push_back({"zlib inflate to memory", [&] { zlibInflate(); }});
        contenders.push_back({"zlib inflate + crc32", [&] {
                                  zlibInflate();
                                  // The volatile result keeps the compiler from removing the
                                  // checksum, which is the work being measured.
                                  volatile uLong c = crc32(0, reinterpret_cast<const Bytef*>(out.data()),
                                                           static_cast<uInt>(out.size()));
                                  (void)c;
                              }});
#ifdef HAVE_LIBDEFLATE
        auto ld = [&] {
            size_t n = 0;
            libdeflate_deflate_decompress(d, raw.data(), raw.size(), &out[0], out.size(), &n);
        };
        contenders.push_back({"libdeflate to memory", ld});
        contenders.push_back({"libdeflate + crc32", [&] {
                                  ld();
                                  volatile uint32_t c = libdeflate_crc32(0, out.data(), out.size());
                                  (void)c;
                              }});
#endif
    }
    // One run per contender and turn; the minimum is kept across the turns.
    for (int i = 0; i < runs; ++i)
        for (Contender& c : contenders) c.Best = std::min(c.Best, Seconds(c.Run, 1));
    double ours = contenders[0].Best;
    for (const Contender& c : contenders) {
        std::printf("  %-42s %8.1f MB/s", c.Label, mb / c.Best);
        // Times are divided, so the ratio is one of speeds: 0.30 s for this line and 0.20 s for
        // ours prints 1.50.
        if (&c != &contenders[0]) std::printf("   ours/this %.2f", c.Best / ours);
        std::printf("\n");
    }
#ifdef HAVE_LIBDEFLATE
    libdeflate_free_decompressor(d);
#else
    if (!OnlyOurs) std::printf("  libdeflate: not available\n");
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    // Every contender decodes on one processor. With a second one idle the
    // engine writes full windows on a thread of its own, whose waiting would
    // count in this process's CPU time: this measures the decoder, and
    // compare.py the extraction as a whole.
    cpu_set_t one;
    CPU_ZERO(&one);
    // sched_getcpu returns -1 on failure, and the maximum then picks processor 0.
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    sched_setaffinity(0, sizeof one, &one);
    if (argc > 2 && std::strcmp(argv[1], "--stream") == 0) {
        int32_t size = static_cast<int32_t>(fs::file_size(argv[2]));
        int runs = argc > 3 ? std::atoi(argv[3]) : 1;
        uint32_t crc = 0;
        // The first decode is left out of the timing. It checks that the stream decodes at all and
        // warms the file cache and the code.
        if (InflateToNull(argv[2], size, crc) != 0) return 1;
        double t0 = CpuNow();
        for (int i = 0; i < runs; ++i) InflateToNull(argv[2], size, crc);
        // Asking for zero runs prints 0.0 and avoids a division by zero.
        std::printf("crc %08x, %.4f s of CPU time per run after the first\n", crc, runs ? (CpuNow() - t0) / runs : 0.0);
        return 0;
    }
    const char* saveDir = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--save") == 0) {
        saveDir = argv[2];
        // Drops the option and its directory so the size is found at the same index in both forms:
        // after "--save DIR 20", argv[1] is "20".
        argc -= 2;
        argv += 2;
    }
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    OnlyOurs = argc > 3 && std::strcmp(argv[3], "ours") == 0;
    size_t size = megabytes * 1000000;
    fs::path dir = fs::temp_directory_path() / ("bench_inflate." + std::to_string(::getpid()));
    fs::create_directories(dir);

    std::string text = Gather({"/usr/share/doc", "/usr/include", "/usr/share/common-licenses"}, size,
                              [](const fs::path& p) {
                                  // Files that are already compressed are left out, because they
                                  // would hardly shrink and would turn the text corpus into
                                  // something else.
                                  std::string e = p.extension().string();
                                  return e != ".gz" && e != ".xz" && e != ".bz2" && e != ".png" && e != ".jpg";
                              });
    std::string binaries = Gather({"/usr/lib/x86_64-linux-gnu", "/usr/lib"}, size, [](const fs::path& p) {
        // Searching the whole name and not just the extension also accepts versioned libraries
        // such as libz.so.1.
        return p.filename().string().find(".so") != std::string::npos;
    });
    // Saving runs no benchmark. Each file written holds a bare deflate stream, which --stream can
    // decode later.
    if (saveDir) {
        fs::create_directories(saveDir);
        std::ofstream(fs::path(saveDir) / "text.deflate", std::ios::binary) << DeflateRaw(text);
        std::ofstream(fs::path(saveDir) / "binaries.deflate", std::ios::binary) << DeflateRaw(binaries);
        fs::remove_all(dir);
        return 0;
    }
    Bench("text", text, dir, runs);
    Bench("binaries", binaries, dir, runs);
    fs::remove_all(dir);
    return 0;
}
