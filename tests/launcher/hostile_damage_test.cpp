// Damaged archives: cut at every position, and one bit flipped in every byte
// of a small archive of each method. Damage may lose entries; it may never
// crash, write outside the destination, or deliver wrong data as an entry.
#include <gtest/gtest.h>

#include "hostile_support.h"
#include "unzip/unzip.h"

using namespace testing_support;
using namespace hostile;

namespace {

const std::string kBeside = "extracted beside the damage\n";

struct MethodCase {
    const char* What;
    std::string Archive;  // peer-made archive holding the entry
    std::string Entry;
};

std::vector<MethodCase> MethodCases()
{
    std::string text = "Stored text, flipped byte by byte.\n";
    ZipLayout layout;
    return {
        {"stored", BuildZip({Stored("short.txt", text)}), "short.txt"},
        {"shrunk", ReadFile(FixturePath("legacy/shrink_all.zip")), "short.txt"},
        {"reduced, factor 1", ReadFile(FixturePath("legacy/reduce1_all.zip")), "short.txt"},
        {"reduced, factor 4", ReadFile(FixturePath("legacy/reduce4_all.zip")), "short.txt"},
        {"imploded, 8K, literal tree", ReadFile(FixturePath("legacy/implode_8k_lit_all.zip")), "short.txt"},
        {"imploded, 4K, no literal tree", ReadFile(FixturePath("legacy/implode_4k_nolit_all.zip")), "short.txt"},
        {"deflated by zip", ReadFile(GenPath("hostile/deflated.zip")), "short.txt"},
    };
}

// The engine's output for an undamaged entry, checked against the CRC-32 the archive records.
std::string TrueContent(const std::string& archive, const ZipEntry& entry)
{
    ScratchDir dir;
    std::string path = dir / "whole.zip";
    WriteFile(path, archive);
    EXPECT_EQ(packdefs::ExtractOk, unzip::ExtractEntry(path.c_str(), (dir / "out").c_str(), 0, 0, 0, 0));
    std::string content = ReadFile(dir / "out");
    EXPECT_EQ(entry.Crc, Crc32(content));
    return content;
}

}  // namespace

TEST(HostileDamage, OneBitFlippedInEveryByteOfEachMethod)
{
    for (const MethodCase& m : MethodCases()) {
        ZipEntry entry = RawEntryOf(m.Archive, m.Entry, "entry.bin");
        ZipLayout layout;
        std::string archive = BuildZip({entry, Stored("beside.txt", kBeside)}, "", &layout);
        std::string content = TrueContent(archive, entry);
        size_t dataStart = static_cast<size_t>(layout.LocalOffsets[0]) + 30 + entry.Name.size();
        size_t dataEnd = dataStart + entry.Data.size();
        ScratchDir dir;
        for (size_t at = 0; at < archive.size(); ++at) {
            std::string damaged = archive;
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
            std::string what = std::string(m.What) + ", bit " + std::to_string(at % 8) + " of byte " +
                               std::to_string(at) + " flipped";
            std::vector<Extraction> runs = ExtractBothWays(dir, damaged);
            // Damage inside the compressed data touches that entry only.
            std::map<std::string, std::string> want;
            if (at >= dataStart && at < dataEnd) want["beside.txt"] = kBeside;
            ExpectContained(runs, want, what);
            ExpectOnlyTrueContents(runs, {content, kBeside}, what);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(HostileDamage, CutAtEveryPosition)
{
    std::string archive = ReadFile(GenPath("hostile/mixed.zip"));
    ASSERT_FALSE(archive.empty());
    std::vector<CentralEntry> central = ReadCentral(archive);
    ASSERT_EQ(3u, central.size());
    std::map<std::string, std::string> all = {{"short.txt", ReadFile(GenPath("hostile/src/short.txt"))},
                                              {"folder/plain.txt", ReadFile(GenPath("hostile/src/folder/plain.txt"))}};
    // The end record, 22 bytes, then the archive comment.
    size_t endRecord = archive.rfind(std::string("PK\x05\x06", 4));
    ScratchDir dir;
    for (size_t cut = 0; cut < archive.size(); ++cut) {
        std::string what = "cut to " + std::to_string(cut) + " of " + std::to_string(archive.size()) + " bytes";
        std::vector<Extraction> runs = ExtractBothWays(dir, archive.substr(0, cut));
        // With the end record whole, only the comment is short: nothing is lost.
        ExpectContained(runs, cut >= endRecord + 22 ? all : std::map<std::string, std::string>(), what);
        ExpectOnlyTrueContents(runs, {all.begin()->second, all.rbegin()->second}, what);
        if (::testing::Test::HasFailure()) return;
    }
}
