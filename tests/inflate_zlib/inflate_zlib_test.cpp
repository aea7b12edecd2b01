// Differential test against zlib: streams made by zlib with random settings
// and flushes, and damaged copies of them, decode to the bytes zlib gives, or
// both refuse them. zlib is given a window of 32768 zero bytes as its
// dictionary, which is what distances reaching before the entry's first byte
// read here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <random>

#include "tests/support/test_support.h"
#include "tests/unzip/inflate_helpers.h"
#include "unzip/inflate_internal.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

using namespace packdefs;
using namespace testing_support;
using namespace inflate_test;

namespace {

// Where the decoder deliberately differs from zlib: it accepts these streams
// (zlib's messages for them), and so the bytes cannot be compared.
const char* const kAcceptedHereOnly[] = {
    "too many length or distance symbols",  // 287/288 literal/length or 31/32 distance codes declared
    "invalid distances set",                // incomplete distance code
    "invalid code -- missing end-of-block", // no end-of-block code: the block just never ends with 0
    "invalid bit length repeat",            // a repeat 16 before any length repeats 0
    "invalid code lengths set",             // a code-length code of a single one-bit code
};

struct ZlibRun {
    int Status;           // Z_STREAM_END, or the error met
    std::string Output;
    std::string Message;
};

ZlibRun ZlibInflate(const std::string& raw)
{
    ZlibRun r;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    EXPECT_EQ(Z_OK, inflateInit2(&z, -15));
    static const std::string zeros(32768, '\0');
    EXPECT_EQ(Z_OK, inflateSetDictionary(&z, reinterpret_cast<const Bytef*>(zeros.data()), 32768));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    std::string buf(65536, '\0');
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(&buf[0]);
        z.avail_out = static_cast<uInt>(buf.size());
        int st = inflate(&z, Z_FINISH);
        r.Output.append(buf.data(), buf.size() - z.avail_out);
        if (st == Z_OK || (st == Z_BUF_ERROR && z.avail_out == 0)) continue;
        r.Status = st;
        break;
    }
    if (z.msg) r.Message = z.msg;
    inflateEnd(&z);
    return r;
}

std::string Deflate(const std::string& data, std::mt19937& rng)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    static const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int level = static_cast<int>(rng() % 10);
    int windowBits = 9 + static_cast<int>(rng() % 7);
    EXPECT_EQ(Z_OK, deflateInit2(&z, level, Z_DEFLATED, -windowBits, 1 + static_cast<int>(rng() % 9),
                                 strategies[rng() % 5]));
    std::string out;
    std::string buf(1 << 16, '\0');
    size_t pos = 0;
    for (;;) {
        size_t chunk = rng() % 3 == 0 ? rng() % 70000 : data.size();
        size_t n = std::min(chunk, data.size() - pos);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
        z.avail_in = static_cast<uInt>(n);
        pos += n;
        static const int flushes[] = {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_PARTIAL_FLUSH, Z_BLOCK};
        int flush = pos == data.size() ? Z_FINISH : flushes[rng() % 5];
        int st;
        do {
            z.next_out = reinterpret_cast<Bytef*>(&buf[0]);
            z.avail_out = static_cast<uInt>(buf.size());
            st = deflate(&z, flush);
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && st != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    return out;
}

// Text, noise, runs and copies from up to the whole window back.
std::string MixedData(std::mt19937& rng)
{
    size_t target = rng() % 4 == 0 ? rng() % 200 : rng() % 300000;
    std::string d;
    while (d.size() < target) {
        size_t n = 1 + rng() % 5000;
        switch (rng() % 4) {
        case 0: d += TextBytes(n, static_cast<uint32_t>(rng())); break;
        case 1: d += RandomBytes(n, static_cast<uint32_t>(rng())); break;
        case 2: d += std::string(n, static_cast<char>(rng())); break;
        default:
            if (!d.empty()) {
                size_t from = d.size() - 1 - rng() % std::min<size_t>(d.size(), 32768);
                for (size_t i = 0; i < n; ++i) d += d[from + i];
            }
        }
    }
    d.resize(target);
    return d;
}

enum class Outcome { SameBytes, BothRefuse, AcceptedHereOnly, FillerCompletedLastSymbol };

Outcome Compare(const std::string& raw, const ScratchDir& dir, const std::string& what)
{
    ZlibRun z = ZlibInflate(raw);
    InflateRun ours = RunInflate(raw, dir);
    bool zlibOk = z.Status == Z_STREAM_END;
    bool oursOk = ours.Result == ExtractOk;
    if (zlibOk) {
        EXPECT_EQ(ExtractOk, ours.Result) << what;
        EXPECT_TRUE(z.Output == ours.Output) << what;
        return Outcome::SameBytes;
    }
    if (!oursOk) return Outcome::BothRefuse;
    for (const char* m : kAcceptedHereOnly)
        if (z.Message == m) return Outcome::AcceptedHereOnly;
    // zlib ran out of input inside the final symbol; here the filler bytes
    // that follow the entry's data complete it.
    EXPECT_EQ(Z_BUF_ERROR, z.Status) << what << ": zlib refused (" << z.Message << "), accepted here";
    EXPECT_EQ(0u, ours.Output.compare(0, z.Output.size(), z.Output)) << what;
    return Outcome::FillerCompletedLastSymbol;
}

}  // namespace

TEST(InflateVersusZlib, RandomStreamsAndDamagedCopies)
{
    ScratchDir dir;
    std::mt19937 rng(1996);
    std::map<Outcome, int> seen;
    for (int round = 0; round < 150; ++round) {
        std::string data = MixedData(rng);
        std::string raw = Deflate(data, rng);
        std::string what = "round " + std::to_string(round);
        EXPECT_EQ(Outcome::SameBytes, Compare(raw, dir, what));
        InflateRun ours = RunInflate(raw, dir);
        EXPECT_TRUE(ours.Output == data) << what;
        if (raw.size() < 2) continue;
        for (int k = 0; k < 8; ++k) {
            std::string damaged = raw;
            switch (k % 4) {
            case 0:  // bit flips anywhere
            case 1:
                for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) {
                    size_t at = rng() % damaged.size();
                    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));
                }
                break;
            case 2:  // bit flips in the first bytes: block headers and code lengths
                for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) {
                    size_t at = rng() % std::min<size_t>(damaged.size(), 40);
                    damaged[at] = static_cast<char>(damaged[at] ^ (1 << (rng() % 8)));
                }
                break;
            default:  // truncation
                damaged.resize(rng() % damaged.size());
            }
            seen[Compare(damaged, dir, what + " damage " + std::to_string(k))]++;
        }
    }
    // Noise as a stream.
    for (int round = 0; round < 300; ++round)
        seen[Compare(RandomBytes(1 + rng() % 3000, static_cast<uint32_t>(rng())), dir, "noise")]++;

    std::printf("same bytes %d, both refuse %d, accepted here only %d, completed by filler %d\n",
                seen[Outcome::SameBytes], seen[Outcome::BothRefuse], seen[Outcome::AcceptedHereOnly],
                seen[Outcome::FillerCompletedLastSymbol]);
    EXPECT_GT(seen[Outcome::SameBytes], 100);
    EXPECT_GT(seen[Outcome::BothRefuse], 300);
}

// Entries long enough for the decoder's buffer to go round several times, so
// that with a processor idle whole pieces are written behind the decoder:
// zlib's bytes, and where the data fails, what the careful loop, which writes
// each window as it fills, had written by then.
TEST(InflateVersusZlib, LongEntriesWrittenBehindTheDecoder)
{
    ScratchDir dir;
    std::mt19937 rng(2026);
    for (int round = 0; round < 6; ++round) {
        std::string data;
        while (data.size() < 1500000) data += MixedData(rng);
        std::string raw = Deflate(data, rng);
        std::string what = "round " + std::to_string(round);
        EXPECT_TRUE(RunInflate(raw, dir).Output == data) << what;
        std::string damaged = raw;
        if (round % 2)
            damaged.resize(raw.size() * 2 / 3);
        else
            damaged[raw.size() * 2 / 3] ^= 0x24;
        InflateRun fast = RunInflate(damaged, dir);
        unzip::InflateFastPathEnabled = false;
        InflateRun careful = RunInflate(damaged, dir);
        unzip::InflateFastPathEnabled = true;
        EXPECT_EQ(careful.Result, fast.Result) << what;
        EXPECT_TRUE(careful.Output == fast.Output) << what << ": " << careful.Output.size() << " against "
                                                   << fast.Output.size() << " bytes";
        EXPECT_EQ(careful.Crc, fast.Crc) << what;
    }
}

#ifndef _WIN32
// A write that fails (at the file size limit here) ends the entry with the
// bytes that writing each window as it fills would have left.
TEST(InflateVersusZlib, AFailedWriteLeavesWhatWritingAtOnceWould)
{
    ScratchDir dir;
    std::mt19937 rng(7);
    std::string data = TextBytes(1200000, 7);
    std::string raw;
    do raw = Deflate(data, rng);
    while (raw.size() > data.size() / 3);
    const rlim_t limit = 700001;
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    ASSERT_TRUE(old.rlim_max == RLIM_INFINITY || old.rlim_max > limit);
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    InflateRun runs[2];
    for (int fast = 0; fast < 2; ++fast) {
        unzip::InflateFastPathEnabled = fast != 0;
        struct rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        runs[fast] = RunInflate(raw, dir);
        setrlimit(RLIMIT_FSIZE, &old);
    }
    unzip::InflateFastPathEnabled = true;
    std::signal(SIGXFSZ, oldHandler);
    for (const InflateRun& r : runs) {
        EXPECT_EQ(ExtractWriteFailed, r.Result);
        EXPECT_EQ(size_t(limit), r.Output.size());
    }
    EXPECT_TRUE(runs[0].Output == runs[1].Output);
    EXPECT_TRUE(runs[1].Output == data.substr(0, limit));
}
#endif
