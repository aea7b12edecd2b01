// Truncated and corrupted imploded data: every outcome is a result code, and
// success only ever comes with the right content (the sanitizer build runs
// these loops too).
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/unzip/explode_writer.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;
using namespace explode_test;

namespace {

// Damages imploded entries in three ways and checks which result code extraction ends with.
// Samples() gathers two fixtures and four generated archives, extracts each one undamaged and
// keeps that output as the reference. The first two tests cut or flip bytes in copies of a
// sample's compressed data and run them through Extract, which finds the entry by its local header
// offset and so needs no central directory. The last test builds its own entries from valid trees
// and random bytes.
struct Sample {
    std::string What;
    std::string Archive;  // archive bytes
    int32_t LocalOffset;
    // Offset of the first compressed byte in Archive. Damage starts here at the earliest, so the
    // local header stays whole.
    size_t DataStart;
    size_t DataSize;
    std::string Expected;
};

size_t Get16(const std::string& s, size_t at)
{
    // The casts to uint8_t stop a negative char from sign-extending: bytes 0x80 0x01 give 0x180.
    return static_cast<uint8_t>(s[at]) | (static_cast<size_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}

Sample FromArchive(const std::string& what, const std::string& archive, const CentralEntry& e)
{
    // A local header has 30 fixed bytes, then the name and the extra field, whose lengths sit at
    // 26 and 28. At offset 0, a 5-byte name without an extra field puts the data at 35.
    size_t start = e.LocalOffset + 30 + Get16(archive, e.LocalOffset + 26) + Get16(archive, e.LocalOffset + 28);
    return Sample{what, archive, e.LocalOffset, start, e.CompressedSize, ""};
}

int Extract(const std::string& archive, int32_t localOffset, std::string& output)
{
    ScratchDir dir;
    WriteFile(dir / "a.zip", archive);
    int result = unzip::ExtractEntry((dir / "a.zip").c_str(), (dir / "out").c_str(), 0, localOffset, 0, 0);
    output = ReadFile(dir / "out");
    return result;
}

std::vector<Sample> Samples()
{
    std::vector<Sample> samples;
    for (const char* name : {"real/commons-compress/imploding-4Kdict-2trees.zip", "real/commons-compress/imploding-8Kdict-3trees.zip"}) {
        std::string archive = ReadFile(FixturePath(name));
        std::vector<CentralEntry> central = ReadCentral(archive);
        if (central.size() != 1) {
            ADD_FAILURE() << name;
            continue;
        }
        samples.push_back(FromArchive(name, archive, central[0]));
    }
    // Hand-made entries of every variant, with deep trees and matches across a window end.
    for (int flags : {0, 2, 4, 6}) {
        ImplodeWriter w((flags & 4) != 0, (flags & 2) != 0);
        // Set before the first symbol, which fixes the codes.
        w.LengthLengths = DeepLengths64();
        w.DistanceLengths = DeepLengths64();
        std::string text = TextBytes(33000, 10 + flags);
        for (size_t i = 0; i < text.size(); i += 40) {
            for (size_t j = i; j < i + 25 && j < text.size(); ++j) w.Literal(static_cast<uint8_t>(text[j]));
            // At i = 4120 the distance is 25 with the small dictionary and 4121 with the big one,
            // and the length is MinMatch() + 220. The 825 rounds give over 137000 bytes, so the
            // output passes the 32768-byte window end four times.
            w.Match(1 + static_cast<int>(i % (flags & 2 ? 8192 : 4096)), w.MinMatch() + static_cast<int>(i % 300));
        }
        std::string archive = BuildZip({w.Entry()});
        samples.push_back(FromArchive("hand-made, flags " + std::to_string(flags), archive, ReadCentral(archive)[0]));
    }
    for (Sample& s : samples) {
        EXPECT_EQ(ExtractOk, Extract(s.Archive, s.LocalOffset, s.Expected)) << s.What;
        // An empty reference would let an empty output pass as the right content.
        EXPECT_FALSE(s.Expected.empty()) << s.What;
    }
    return samples;
}

bool Allowed(int result)
{
    // Codes such as ExtractUnsupported and ExtractWriteFailed stay out: damage behind the header
    // changes neither the method nor the output path.
    return result == ExtractOk || result == ExtractCrcMismatch || result == ExtractReadFailed ||
           result == ExtractBadArchive || result == ExtractSizeMismatch;
}

TEST(ExplodeDamage, CutArchivesEndWithAResultCode)
{
    for (const Sample& s : Samples()) {
        const size_t n = s.DataSize;
        for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{17}, n / 8, n / 3, n / 2, n - n / 5,
                           n - 3, n - 2, n - 1}) {
            // Also drops subtractions that wrapped: for n = 2, n - 3 is a huge size_t.
            if (cut >= n) continue;
            std::string output;
            int result = Extract(s.Archive.substr(0, s.DataStart + cut), s.LocalOffset, output);
            EXPECT_TRUE(Allowed(result)) << s.What << " cut at " << cut << ": " << result;
            if (result == ExtractOk) {
                // Only the last byte or two can be padding that nothing needs.
                EXPECT_GE(cut, n - 2) << s.What;
                EXPECT_TRUE(output == s.Expected) << s.What << " cut at " << cut;
            }
        }
    }
}

TEST(ExplodeDamage, FlippedBytesEndWithAResultCode)
{
    for (const Sample& s : Samples()) {
        const size_t steps = 60;
        for (size_t i = 0; i < steps; ++i) {
            // Spreads 60 positions evenly over the data: 6000 bytes are hit at every 100th.
            // Multiplying first keeps the fraction that DataSize / steps would lose.
            size_t at = s.DataStart + i * s.DataSize / steps;
            // Inverts the whole byte, then in a new copy a single bit; i = 10 flips bit 2.
            for (int mask : {0xFF, 1 << (i % 8)}) {
                std::string archive = s.Archive;
                archive[at] = static_cast<char>(archive[at] ^ mask);
                std::string output;
                int result = Extract(archive, s.LocalOffset, output);
                EXPECT_TRUE(Allowed(result)) << s.What << " byte " << at << ": " << result;
                if (result == ExtractOk) {
                    EXPECT_TRUE(output == s.Expected) << s.What << " byte " << at;
                }
            }
        }
    }
}

TEST(ExplodeDamage, RandomDataAfterValidTrees)
{
    // Complete trees mean every bit pattern decodes, so random data drives the
    // decode loop through random matches until the size or the input runs out.
    for (int flags : {0, 2, 4, 6}) {
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            ImplodeWriter w((flags & 4) != 0, (flags & 2) != 0);
            w.DistanceLengths = DeepLengths64();
            ZipEntry e = w.Entry();
            e.Data += RandomBytes(1500 * seed, seed * 31 + flags);
            e.CompressedSize = static_cast<uint32_t>(e.Data.size());
            // Odd seeds declare a size that matches can reach or overshoot. Even seeds declare one
            // that 9000 random bytes cannot fill at 321 bytes a match, so the input ends first.
            e.UncompressedSize = seed % 2 ? 70000 : 0x7FFFFFFF;
            e.Crc = 0;
            Extraction x = ExtractSingle(e);
            // ExtractBadArchive would mean that the valid trees were refused.
            EXPECT_TRUE(x.Result == ExtractCrcMismatch || x.Result == ExtractReadFailed ||
                        x.Result == ExtractSizeMismatch)
                << "flags " << flags << " seed " << seed << ": " << x.Result;
        }
    }
}

}  // namespace
