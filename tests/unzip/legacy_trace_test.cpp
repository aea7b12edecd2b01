// The legacy decoders keep their reader in locals for speed; what a caller
// can see must not move because of it. At every progress report (that is,
// at a refill) the reader's fields, the staging count, the CRC so far and
// the size written so far are recorded, with the result and end state of
// each entry, intact and damaged. The digests of the single_* archives were
// taken from the decoders as they were before the reader was held in locals;
// those of the cut-down *_all copies from the decoders after the change,
// which gave the old digests on the whole archives the copies come from.
// All were taken again when decoding came to stop at the declared size,
// which changes the results of damaged entries only.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/test_support.h"
#include "unzip/engine_state.h"
#include "unzip/unzip.h"

using namespace testing_support;

namespace {

struct Digest {
    uint64_t Value = 14695981039346656037ull;  // FNV-1a, 64 bits
    void Add(uint64_t x)
    {
        for (int i = 0; i < 8; ++i) {
            Value ^= (x >> (8 * i)) & 0xFF;
            Value *= 1099511628211ull;
        }
    }
};

// The staging count belongs to method 1; other methods leave it as it was.
void AddState(Digest& d, bool shrunk)
{
    const unzip::EngineStateRec& s = unzip::EngineState;
    d.Add(s.BitBuf);
    d.Add(s.BitCount);
    d.Add(static_cast<uint64_t>(s.InputPos));
    d.Add(static_cast<uint64_t>(s.InputLast));
    d.Add(static_cast<uint64_t>(s.PackedRead));
    if (shrunk) d.Add(static_cast<uint64_t>(s.StagedCount));
    d.Add(s.CrcValue);
    d.Add(s.InputExhausted);
}

void Trace(Digest& d, const std::string& archive, const CentralEntry& e, const ScratchDir& dir)
{
    std::string out = dir / "out.bin";
    ProgressRecorder window;
    bool shrunk = e.Method == 1;
    window.Answer = [&d, shrunk](uint16_t percent, size_t index) {
        // The report of the start comes before the decoder has set anything up.
        if (index == 0) return percent;
        AddState(d, shrunk);
        // Closed already at the report of the end.
        platform::FileRec& output = static_cast<unzip::FileSink*>(unzip::EngineState.Output)->File();
        if (output.Handle != -1) d.Add(static_cast<uint64_t>(platform::FileSizeOf(output)));
        return percent;
    };
    int result = unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, e.LocalOffset, window.Handle(), window.Command);
    d.Add(static_cast<uint64_t>(result));
    AddState(d, shrunk);
    d.Add(window.Percents.size());
    std::remove(out.c_str());
}

}  // namespace

TEST(LegacyTrace, RefillsWritesAndResultsStayWhereTheyWere)
{
    const struct {
        const char* Archive;
        uint64_t Digest;
    } cases[] = {
        {"shrink_all.zip", 0xbcfa8cb0e67e1e3aull},
        {"reduce1_all.zip", 0x24eb0ac6a9ef143full},
        {"reduce2_all.zip", 0x6233fd43941f30d6ull},
        {"reduce3_all.zip", 0x9f4911d6bdcf15e5ull},
        {"reduce4_all.zip", 0x76ee8f0e8cf7b39cull},
        {"implode_8k_lit_all.zip", 0x08aacfd42442fb31ull},
        {"implode_8k_nolit_all.zip", 0x5a77f64a2665e0f3ull},
        {"implode_4k_lit_all.zip", 0xe39179ccec905cbfull},
        {"implode_4k_nolit_all.zip", 0x9e1502c4355c0a8dull},
        {"single_shrink_short.zip", 0xf12f2db48ee66facull},
        {"single_reduce1_dle.zip", 0x72ed73ab4c5f160bull},
        {"single_implode_8k_nolit_one.zip", 0x0560840c9a0e3b7dull},
    };
    ScratchDir dir;
    std::string damagedPath = dir / "damaged.zip";
    for (const auto& c : cases) {
        std::string path = FixturePath(std::string("legacy/") + c.Archive);
        std::string bytes = ReadFile(path);
        ASSERT_FALSE(bytes.empty()) << c.Archive;
        Digest d;
        for (const CentralEntry& e : ReadCentral(bytes)) {
            Trace(d, path, e, dir);
            // A flipped byte and a cut, a third and two thirds into the data.
            size_t local = static_cast<size_t>(e.LocalOffset);
            auto get16 = [&](size_t at) {
                return static_cast<size_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
            };
            size_t data = local + 30 + get16(local + 26) + get16(local + 28);
            if (e.CompressedSize < 3) continue;
            std::string flipped = bytes;
            flipped[data + e.CompressedSize / 3] = static_cast<char>(flipped[data + e.CompressedSize / 3] ^ 0x10);
            WriteFile(damagedPath, flipped);
            Trace(d, damagedPath, e, dir);
            WriteFile(damagedPath, bytes.substr(0, data + e.CompressedSize * 2 / 3));
            Trace(d, damagedPath, e, dir);
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(d.Value));
        EXPECT_EQ(c.Digest, d.Value) << c.Archive << ": 0x" << hex;
    }
}
