// LZMA decoding speed: our LzmaEntry against liblzma on text and binaries
// gathered from the machine, compressed once by liblzma (raw LZMA1, preset 7,
// the end marker written), on one processor.
// Usage: bench_lzma [megabytes per corpus] [runs] [ours]  ("ours": only our decoder)
//        bench_lzma --stream FILE SIZE [runs]   decodes one raw stream (lc3 lp0 pb2, 8 MiB dictionary,
//                                               end marker) with ours only, for profiling
#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "bench/bench_support.h"
#include "platform/platform.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "unzip/lzma.h"

namespace fs = std::filesystem;

namespace {

using bench::CpuNow;
using bench::Gather;
using bench::ReadWhole;

// 8,388,608 bytes. The encoder, the properties in the ZIP data and liblzma's decoder take the size
// from here, and they have to agree.
constexpr uint32_t kDictionary = 8u << 20;

// A raw LZMA stream doesn't record its own parameters, so encoder, header and decoder all call
// this to get the same ones. lzma_lzma_preset returns true on failure, hence the abort on a true
// result.
lzma_options_lzma Options()
{
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, 7)) std::abort();
    opt.dict_size = kDictionary;
    return opt;
}

std::string EncodeRaw(const std::string& data)
{
    lzma_options_lzma opt = Options();
    // liblzma finds the end of a filter chain by the LZMA_VLI_UNKNOWN entry.
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Room for half as much again plus 4096 bytes, in case the data grows: 30,000,000 bytes of
    // input get 45,004,096. If even that were too small, the encoder would report an error and the
    // program would abort.
    std::string out(data.size() + data.size() / 2 + 4096, '\0');
    size_t pos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                               reinterpret_cast<uint8_t*>(&out[0]), &pos, out.size()) != LZMA_OK)
        std::abort();
    out.resize(pos);
    return out;
}

// The method-14 data: version, properties size, properties, stream.
std::string ZipLzmaData(const std::string& raw)
{
    lzma_options_lzma opt = Options();
    // The properties size is 5, stored low byte first. Its zero high byte is appended separately,
    // because building a string from a literal stops at the first zero character.
    std::string d = "\x10\x02\x05";
    d += '\0';
    // One byte packs the three parameters: with pb 2, lp 0 and lc 3 it is (2 * 5 + 0) * 9 + 3 =
    // 93.
    d += static_cast<char>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
    // The dictionary size follows low byte first, 00 00 80 00 for 8 MiB. With the parameter byte
    // this makes the 5 bytes announced above, and 9 bytes in all before the stream.
    for (int i = 0; i < 4; ++i) d += static_cast<char>((opt.dict_size >> (8 * i)) & 0xFF);
    return d + raw;
}

// LzmaEntry with the engine set up as ExtractEntry sets it up, writing to /dev/null.
int LzmaToNull(const std::string& path, int32_t packedSize, int32_t unpackedSize, uint32_t& crc)
{
    using namespace unzip;
    // The engine state is global and keeps what the last decode left, so the fields are set anew
    // on each call and two calls must not overlap.
    EngineStateRec& s = EngineState;
    s.OutWindow = new uint8_t[OutWindowSize]();
    platform::AssignFile(s.ArchiveFile, path.c_str());
    platform::OpenForReading(s.ArchiveFile);
    platform::IoResult();
    bench::NullFileSink sink;
    s.Output = &sink;
    platform::IoResult();
    // The packed size counts the 9 bytes in front of the stream as well, since they belong to the
    // entry's data.
    s.PackedSize = packedSize;
    s.UnpackedSize = unpackedSize;
    // In the ZIP format, bit 1 of the flags says for method 14 that the stream ends with an end
    // marker, which is how these streams are written.
    s.EntryFlags = 0x0002;
    s.PackedRead = 0;
    s.AbortRequested = false;
    s.InputExhausted = false;
    s.ProgressWindow = 0;
    s.ProgressCommand = 0;
    s.LastPercent = 0;
    s.CrcValue = 0xFFFFFFFFu;
    int r = LzmaEntry();
    // The register started at all ones; inverting it gives the usual CRC-32, comparable with
    // lzma_crc32.
    crc = ~s.CrcValue;
    platform::CloseFile(s.ArchiveFile);
    platform::IoResult();
    // The sink and the window end with this call, so the global state must not keep pointing to
    // them.
    s.Output = nullptr;
    delete[] s.OutWindow;
    s.OutWindow = nullptr;
    return r;
}

// Set by main before Bench runs; when true, liblzma is neither checked nor timed.
bool OnlyOurs = false;

void Bench(const char* name, const std::string& data, const fs::path& dir, int runs)
{
    std::string raw = EncodeRaw(data);
    std::string zipData = ZipLzmaData(raw);
    uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0);
    fs::path path = dir / (std::string(name) + ".lzma14");
    std::ofstream(path, std::ios::binary) << zipData;
    double mb = data.size() / 1e6;
    int32_t packed = static_cast<int32_t>(zipData.size()), unpacked = static_cast<int32_t>(data.size());
    std::printf("%s: %.1f MB, compressed to %.1f MB by liblzma (LZMA1 preset 7, 8 MiB dictionary; "
                "ours/this: speed of the first line over that line's; CPU time, best of %d)\n",
                name, mb, raw.size() / 1e6, runs);

    uint32_t ourCrc = 0;
    int r = LzmaToNull(path.string(), packed, unpacked, ourCrc);
    // Checked once before timing, because the timed runs don't look at the result or the CRC.
    if (r != 0 || ourCrc != crc) {
        std::printf("  our LZMA decoder failed: result %d, crc %08x instead of %08x\n", r, ourCrc, crc);
        std::exit(1);
    }
    std::string out(data.size(), '\0');
    // Decodes the bare stream without the ZIP prefix, taking the parameters from Options. The
    // positions start at 0 on each call, as liblzma advances them. A short output aborts, so a
    // timed run can't win by doing less work.
    auto liblzmaDecode = [&] {
        lzma_options_lzma opt = Options();
        lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        size_t inPos = 0, outPos = 0;
        lzma_ret st = lzma_raw_buffer_decode(filters, nullptr, reinterpret_cast<const uint8_t*>(raw.data()), &inPos,
                                             raw.size(), reinterpret_cast<uint8_t*>(&out[0]), &outPos, out.size());
        if (st != LZMA_OK || outPos != out.size()) std::abort();
    };
    if (!OnlyOurs) {
        liblzmaDecode();
        if (out != data) std::abort();
    }
    struct Contender {
        const char* Label;
        std::function<void()> Run;
        double Best = 1e9;
    };
    std::vector<Contender> contenders;
    // Must be pushed first, since element 0 is the reference for the printed ratios.
    contenders.push_back({"ours, LzmaEntry (+CRC, to /dev/null)", [&] { LzmaToNull(path.string(), packed, unpacked, ourCrc); }});
    if (!OnlyOurs) {
        contenders.push_back({"liblzma to memory", liblzmaDecode});
        contenders.push_back({"liblzma + crc32", [&] {
                                  liblzmaDecode();
                                  // A volatile result stops the compiler from discarding the
                                  // checksum.
                                  volatile uint32_t c =
                                      lzma_crc32(reinterpret_cast<const uint8_t*>(out.data()), out.size(), 0);
                                  (void)c;
                              }});
    }
    // Contenders take turns, so that each one's best run comes from the same
    // stretch of time on a shared machine.
    for (int i = 0; i < runs; ++i)
        for (Contender& c : contenders) {
            double t0 = CpuNow();
            c.Run();
            c.Best = std::min(c.Best, CpuNow() - t0);
        }
    double ours = contenders[0].Best;
    for (const Contender& c : contenders) {
        std::printf("  %-42s %8.1f MB/s", c.Label, mb / c.Best);
        // The ratio compares speeds, though it divides times: 0.9 s for this line against 0.6 s
        // for ours prints 1.50.
        if (&c != &contenders[0]) std::printf("   ours/this %.2f", c.Best / ours);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    // Falls back to processor 0 if sched_getcpu fails with -1. Pinned like this, an engine thread
    // would share the processor with the decoder.
    CPU_SET(std::max(sched_getcpu(), 0), &one);
    sched_setaffinity(0, sizeof one, &one);
    // SIZE is required because the engine is given the unpacked size separately; the raw file
    // doesn't state it.
    if (argc > 3 && std::strcmp(argv[1], "--stream") == 0) {
        std::string raw = ReadWhole(argv[2]);
        int32_t size = static_cast<int32_t>(std::strtol(argv[3], nullptr, 10));
        int runs = argc > 4 ? std::atoi(argv[4]) : 1;
        fs::path path = fs::temp_directory_path() / ("bench_lzma." + std::to_string(::getpid()) + ".lzma14");
        // The file is wrapped in the ZIP prefix built from Options, so it must have been encoded
        // with those same parameters.
        std::string zipData = ZipLzmaData(raw);
        std::ofstream(path, std::ios::binary) << zipData;
        uint32_t crc = 0;
        // This untimed decode supplies the printed result and CRC, and warms the caches for the
        // runs that follow.
        int r = LzmaToNull(path.string(), static_cast<int32_t>(zipData.size()), size, crc);
        double t0 = CpuNow();
        for (int i = 0; i < runs; ++i) LzmaToNull(path.string(), static_cast<int32_t>(zipData.size()), size, crc);
        std::printf("result %d, crc %08x, %.4f s of CPU time per run after the first\n", r, crc,
                    runs ? (CpuNow() - t0) / runs : 0.0);
        fs::remove(path);
        // The decoder's result becomes the exit status, so a script can detect a failed decode.
        return r;
    }
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    OnlyOurs = argc > 3 && std::strcmp(argv[3], "ours") == 0;
    size_t size = megabytes * 1000000;
    fs::path dir = fs::temp_directory_path() / ("bench_lzma." + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string text = Gather({"/usr/share/doc", "/usr/include", "/usr/share/common-licenses"}, size,
                              [](const fs::path& p) {
                                  std::string e = p.extension().string();
                                  // Compressed files and images are skipped, as they would hardly
                                  // shrink and aren't text.
                                  return e != ".gz" && e != ".xz" && e != ".bz2" && e != ".png" && e != ".jpg";
                              });
    std::string binaries = Gather({"/usr/lib/x86_64-linux-gnu", "/usr/lib"}, size, [](const fs::path& p) {
        // Matches ".so" anywhere in the name, which takes in versioned libraries such as
        // libm.so.6.
        return p.filename().string().find(".so") != std::string::npos;
    });
    Bench("text", text, dir, runs);
    Bench("binaries", binaries, dir, runs);
    fs::remove_all(dir);
    return 0;
}
