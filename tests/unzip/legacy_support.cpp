/*
 * Turns listings of expected SHA-256 digests into checks on what the unzip engine extracts, and
 * stresses the engine with damaged or aborted entries. Extraction goes through ExtractEntry with a
 * local header offset, taken either from a fixture's central directory or from the layout that
 * BuildZip fills in for a one-entry archive. Files written along the way live in a scratch
 * directory local to each helper, so contents are read back into strings before it returns.
 */
#include "tests/unzip/legacy_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/unzip/sha256.h"
#include "unzip/unzip.h"

namespace testing_support {

std::vector<ExpectedContent> LegacyExpectations()
{
    std::vector<ExpectedContent> list;
    std::istringstream in(ReadFile(FixturePath("legacy/SHA256SUMS-by-entry.txt")));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ExpectedContent e;
        std::getline(fields, e.Archive, '\t');
        std::getline(fields, e.Name, '\t');
        std::getline(fields, e.Sha256, '\t');
        e.Archive = "legacy/" + e.Archive;
        // A line with missing fields leaves Sha256 empty, so this length test also drops blank or
        // malformed lines.
        if (e.Sha256.size() == 64) list.push_back(e);
    }
    EXPECT_FALSE(list.empty()) << "legacy digests not found";
    return list;
}

std::vector<ExpectedContent> RealExpectations(const std::string& archive)
{
    std::vector<ExpectedContent> list;
    std::istringstream in(ReadFile(FixturePath("real/expected/" + archive + ".sha256")));
    std::string line;
    while (std::getline(in, line)) {
        // A usable line has 64 hex digits, two separator characters and at least one character of
        // name: 64 + 2 + 1 = 67.
        if (line.size() < 67) continue;
        list.push_back({"real/" + archive, line.substr(66), line.substr(0, 64)});
    }
    EXPECT_FALSE(list.empty()) << "no expected listing for " << archive;
    return list;
}

Extraction ExtractOne(const std::string& archivePath, int32_t localOffset)
{
    ScratchDir dir;
    std::string out = dir / "out.bin";
    Extraction x;
    x.Result = unzip::ExtractEntry(archivePath.c_str(), out.c_str(), 0, localOffset, 0, 0);
    x.Content = ReadFile(out);
    return x;
}

int CheckListedEntries(const std::vector<ExpectedContent>& expected, int lowMethod, int highMethod)
{
    int compared = 0;
    std::string archive;
    std::vector<CentralEntry> central;
    for (const ExpectedContent& e : expected) {
        // The central directory is read again only when the archive changes, so a list grouped by
        // archive reads each one once.
        if (e.Archive != archive) {
            archive = e.Archive;
            central = ReadCentral(ReadFile(FixturePath(archive)));
        }
        for (const CentralEntry& c : central) {
            // A listed entry that is absent or outside the method range is skipped without a
            // failure; callers have to check the returned count to notice. Duplicate names are
            // each compared and counted.
            if (c.Name != e.Name || c.Method < lowMethod || c.Method > highMethod) continue;
            Extraction x = ExtractOne(FixturePath(archive), c.LocalOffset);
            EXPECT_EQ(packdefs::ExtractOk, x.Result) << archive << ": " << e.Name;
            EXPECT_EQ(c.UncompressedSize, x.Content.size()) << archive << ": " << e.Name;
            EXPECT_EQ(e.Sha256, Sha256Hex(x.Content)) << archive << ": " << e.Name;
            ++compared;
        }
    }
    return compared;
}

ZipEntry RawEntry(const std::string& archive, const std::string& name)
{
    std::string data = ReadFile(FixturePath(archive));
    CentralEntry c = FindEntry(FixturePath(archive), name);
    size_t local = static_cast<size_t>(c.LocalOffset);
    // Little-endian read; going through uint8_t keeps bytes above 0x7F from being sign-extended.
    auto get16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(data[at]) | (static_cast<uint8_t>(data[at + 1]) << 8));
    };
    // The lengths come from the local header, whose extra field may differ from the central one.
    // With the header at 100, a 5-byte name and 4 extra bytes, data starts at 100 + 30 + 5 + 4 =
    // 139.
    size_t start = local + 30 + get16(local + 26) + get16(local + 28);
    ZipEntry e;
    e.Name = name;
    e.Method = c.Method;
    e.Flags = c.Flags;
    e.Crc = c.Crc;
    e.Data = data.substr(start, c.CompressedSize);
    e.UncompressedSize = c.UncompressedSize;
    return e;
}

Extraction ExtractBuilt(const ZipEntry& entry)
{
    ScratchDir dir;
    std::string archive = dir / "built.zip";
    ZipLayout layout;
    WriteFile(archive, BuildZip({entry}, "", &layout));
    return ExtractOne(archive, layout.LocalOffsets[0]);
}

namespace {

// Any result code outside this set fails the test, and a failed extraction must leave no partial
// output.
void ExpectSoundOutcome(const Extraction& x, const std::string& original, const std::string& what)
{
    using namespace packdefs;
    EXPECT_TRUE(x.Result == ExtractOk || x.Result == ExtractCrcMismatch || x.Result == ExtractReadFailed ||
                x.Result == ExtractBadArchive || x.Result == ExtractSizeMismatch)
        << what << ": result " << x.Result;
    if (x.Result == ExtractOk) {
        EXPECT_EQ(original, x.Content) << what;
    } else {
        EXPECT_EQ("", x.Content) << what;
    }
}

}  // namespace

void DamageSweep(const ZipEntry& entry, int cuts, int flips)
{
    Extraction whole = ExtractBuilt(entry);
    ASSERT_EQ(packdefs::ExtractOk, whole.Result) << entry.Name;
    ZipLayout layout;
    std::string archive = BuildZip({entry}, "", &layout);
    // Damage starts past the local header, name and extra field, so only compressed data is
    // altered.
    size_t dataStart = static_cast<size_t>(layout.LocalOffsets[0]) + 30 + entry.Name.size() + entry.Extra.size();
    size_t size = entry.Data.size();
    ScratchDir dir;
    std::string path = dir / "damaged.zip";
    for (int i = 0; i < cuts; ++i) {
        // With size 10 and 4 cuts the data keeps 0, 2, 5 and 7 bytes, never all 10.
        size_t cut = size * static_cast<size_t>(i) / static_cast<size_t>(cuts);
        WriteFile(path, archive.substr(0, dataStart + cut));
        ExpectSoundOutcome(ExtractOne(path, layout.LocalOffsets[0]), whole.Content,
                           entry.Name + " cut after " + std::to_string(cut));
    }
    for (int i = 0; i < flips && size > 0; ++i) {
        // Spreads flips from first byte to last: size 10 and 4 flips give 0, 3, 6, 9. A single
        // flip hits byte 0, avoiding division by zero.
        size_t at = flips > 1 ? (size - 1) * static_cast<size_t>(i) / static_cast<size_t>(flips - 1) : 0;
        std::string damaged = archive;
        damaged[dataStart + at] = static_cast<char>(damaged[dataStart + at] ^ (1 << (i % 8)));
        WriteFile(path, damaged);
        ExpectSoundOutcome(ExtractOne(path, layout.LocalOffsets[0]), whole.Content,
                           entry.Name + " flipped at " + std::to_string(at));
    }
}

AbortOutcome ExtractAbortingAtFirstReport(const ZipEntry& entry)
{
    ScratchDir dir;
    std::string archive = dir / "abort.zip";
    std::string out = dir / "out.bin";
    ZipLayout layout;
    WriteFile(archive, BuildZip({entry}, "", &layout));
    ProgressRecorder window;
    // Report 0 is answered with its own percentage so that decoding gets under way; later ones get
    // 0xFFFF, the request to stop.
    window.Answer = [](uint16_t percent, size_t index) { return index >= 1 ? uint16_t{0xFFFF} : percent; };
    AbortOutcome a;
    a.Result = unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, layout.LocalOffsets[0], window.Handle(),
                                   window.Command);
    a.Reports = window.Percents.size();
    a.Content = ReadFile(out);
    return a;
}

void BitWriter::Put(uint32_t value, int bits)
{
    // bits_ runs on across calls, so fields may straddle bytes. Put(5, 3) then Put(1, 2) sets bits
    // 0, 2 and 3, giving 0x0D.
    for (int i = 0; i < bits; ++i, ++bits_) {
        if (bits_ % 8 == 0) bytes_.push_back('\0');
        if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bits_ % 8)));
    }
}

std::string BitWriter::Bytes() const { return bytes_; }

}  // namespace testing_support
