// LZMA entries (method 14): archives written by 7-Zip and streams written by
// liblzma come out byte for byte; damaged, cut and hostile entries end with a
// clear result and leave no file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"
#include "unzip/lzma.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;

namespace {

constexpr uint16_t kLzma = 14;
constexpr uint16_t kFlagEndMarker = 0x0002;

// The input an entry of the generated archives was made from.
std::string SourceOf(const std::string& entryName)
{
    std::string name = entryName;
    if (name.compare(0, 2, "lc") == 0) name = "combo.bin";           // liblzma-combos-*: lcX-lpY-pbZ.bin
    else if (name.find("-d") != std::string::npos) name = name.substr(0, name.find("-d"));  // NAME-dSIZE-KIND
    return ReadFile(GenPath("lzma/src/" + name));
}

// The method-14 data (header, properties, stream) of an entry of a generated archive.
std::string EntryData(const std::string& archive, const std::string& name)
{
    std::string bytes = ReadFile(archive);
    CentralEntry e = FindEntry(archive, name);
    size_t at = size_t(e.LocalOffset) + 30;
    at += uint8_t(bytes[e.LocalOffset + 26]) | uint8_t(bytes[e.LocalOffset + 27]) << 8;
    at += uint8_t(bytes[e.LocalOffset + 28]) | uint8_t(bytes[e.LocalOffset + 29]) << 8;
    return bytes.substr(at, e.CompressedSize);
}

ZipEntry LzmaEntry(const std::string& data, const std::string& content, uint16_t flags)
{
    ZipEntry e;
    e.Name = "e.bin";
    e.Data = data;
    e.Method = kLzma;
    e.Flags = flags;
    e.Crc = Crc32(content);
    e.UncompressedSize = static_cast<uint32_t>(content.size());
    return e;
}

struct Outcome {
    int Result;
    bool FileLeft;
    std::string Output;
};

// Extracts the one entry of the archive built from e, with the local header alone.
Outcome ExtractOne(const ScratchDir& dir, const ZipEntry& e)
{
    std::string archive = dir / "a.zip";
    WriteFile(archive, BuildZip({e}));
    std::string out = dir / "out.bin";
    std::filesystem::remove(out);
    int r = unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, 0, 0, 0);
    return {r, FileExists(out), ReadFile(out)};
}

}  // namespace

TEST(Lzma, PeerArchivesExtractByteExact)
{
    ScratchDir dir;
    int entries = 0, withMarker = 0, withoutMarker = 0;
    for (const auto& file : std::filesystem::directory_iterator(GenPath("lzma"))) {
        if (file.path().extension() != ".zip") continue;
        std::string archive = file.path().string();
        for (const CentralEntry& e : ReadCentral(ReadFile(archive))) {
            SCOPED_TRACE(file.path().filename().string() + " " + e.Name);
            std::string expected = SourceOf(e.Name);
            ASSERT_EQ(expected.size(), e.UncompressedSize);
            std::string out = dir / "out.bin";
            ASSERT_EQ(ExtractOk, unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, e.LocalOffset, 0, 0));
            std::string got = ReadFile(out);
            ASSERT_EQ(expected.size(), got.size());
            ASSERT_TRUE(expected == got);
            if (e.Method == kLzma) (e.Flags & kFlagEndMarker ? withMarker : withoutMarker) += 1;
            ++entries;
        }
    }
    // 7-Zip's dictionary sizes and wide settings, liblzma's 75 settings twice.
    EXPECT_GE(entries, 6 * 7 + 24 + 150 + 9);
    EXPECT_GE(withMarker, 90);
    EXPECT_GE(withoutMarker, 90);
}

TEST(Lzma, StreamedEntryEndsAtItsMarkerAndItsDescriptorIsRead)
{
    ScratchDir dir;
    std::string archive = GenPath("lzma/liblzma-dictionaries.zip");
    for (const char* name : {"text.txt-d65536-eos", "run.bin-d65536-eos"}) {
        SCOPED_TRACE(name);
        std::string content = SourceOf(name);
        ZipEntry e = LzmaEntry(EntryData(archive, name), content, kFlagEndMarker);
        e.Flags |= 0x0008;
        e.LocalSizesZero = true;
        e.Descriptor = true;
        Outcome o = ExtractOne(dir, e);
        EXPECT_EQ(ExtractOk, o.Result);
        EXPECT_TRUE(o.Output == content);
        // A wrong CRC in the descriptor is seen: it was read from after the stream.
        e.Crc ^= 1;
        EXPECT_EQ(ExtractCrcMismatch, ExtractOne(dir, e).Result);
    }
}

TEST(Lzma, CutStreamsFailWithoutFile)
{
    ScratchDir dir;
    std::string archive = GenPath("lzma/liblzma-dictionaries.zip");
    for (const char* name : {"text.txt-d65536-eos", "mixed.bin-d65536-sized", "run.bin-d16777216-sized"}) {
        std::string data = EntryData(archive, name), content = SourceOf(name);
        uint16_t flags = std::string(name).find("eos") != std::string::npos ? kFlagEndMarker : 0;
        for (size_t keep : {size_t(0), size_t(3), size_t(9), size_t(12), size_t(14), data.size() / 2, data.size() - 3,
                            data.size() - 1}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
            Outcome o = ExtractOne(dir, LzmaEntry(data.substr(0, keep), content, flags));
            EXPECT_EQ(ExtractBadArchive, o.Result);
            EXPECT_FALSE(o.FileLeft);
        }
    }
}

TEST(Lzma, DamagedStreamsFailWithoutFile)
{
    ScratchDir dir;
    std::string archive = GenPath("lzma/liblzma-dictionaries.zip");
    std::string data = EntryData(archive, "mixed.bin-d65536-eos"), content = SourceOf("mixed.bin-d65536-eos");
    struct Case {
        const char* What;
        size_t At;
        uint8_t Value;
    };
    const Case cases[] = {
        {"properties size 6", 2, 6},
        {"properties byte 225 (lc/lp/pb out of range)", 4, 225},
        {"range coder's first byte not zero", 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::string bad = data;
        bad[c.At] = static_cast<char>(c.Value);
        Outcome o = ExtractOne(dir, LzmaEntry(bad, content, kFlagEndMarker));
        EXPECT_EQ(ExtractBadArchive, o.Result);
        EXPECT_FALSE(o.FileLeft);
    }
    // A byte changed anywhere in the stream: the decoder finds the damage, or
    // the CRC does; never a file.
    int found = 0;
    for (size_t at = 14; at < data.size(); at += data.size() / 97) {
        SCOPED_TRACE("byte " + std::to_string(at));
        std::string bad = data;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        Outcome o = ExtractOne(dir, LzmaEntry(bad, content, kFlagEndMarker));
        EXPECT_TRUE(o.Result == ExtractBadArchive || o.Result == ExtractCrcMismatch) << o.Result;
        EXPECT_FALSE(o.FileLeft);
        found += o.Result == ExtractBadArchive;
    }
    EXPECT_GT(found, 50);
}

TEST(Lzma, SizesThatDisagreeWithTheStreamFail)
{
    ScratchDir dir;
    std::string archive = GenPath("lzma/liblzma-dictionaries.zip");
    struct Case {
        const char* Name;
        int32_t SizeChange;
        uint16_t Flags;
    };
    const Case cases[] = {
        {"text.txt-d65536-sized", -1, 0},            // the stream goes on past the size
        {"text.txt-d65536-sized", +1, 0},            // the stream ends before it
        {"text.txt-d65536-eos", -1, kFlagEndMarker},  // the marker comes late
        {"text.txt-d65536-eos", +1, kFlagEndMarker},  // the marker comes early
        {"text.txt-d65536-sized", 0, 0x0008 | kFlagEndMarker},  // streamed, and no marker ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.SizeChange));
        std::string content = SourceOf(c.Name);
        ZipEntry e = LzmaEntry(EntryData(archive, c.Name), content, c.Flags);
        e.UncompressedSize += c.SizeChange;
        e.LocalSizesZero = (c.Flags & 0x0008) != 0;
        e.Descriptor = e.LocalSizesZero;
        Outcome o = ExtractOne(dir, e);
        EXPECT_EQ(ExtractBadArchive, o.Result);
        EXPECT_FALSE(o.FileLeft);
    }
}

TEST(Lzma, DictionaryIsAsLargeAsTheEntryNeedsAndOneThatCannotBeHadIsReported)
{
    // The properties ask for 4 GiB; with 1 MiB to spare, the 200 KB entry is
    // decoded when its size is known, and refused without a file when the
    // entry is streamed (nothing but the dictionary bounds it).
    ScratchDir dir;
    unzip::LzmaMemoryLimit = 1 << 20;
    std::string data = EntryData(GenPath("lzma/liblzma-dictionaries.zip"), "run.bin-d65536-eos");
    for (int i = 5; i < 9; ++i) data[i] = '\xFF';
    std::string content = SourceOf("run.bin-d65536-eos");
    ZipEntry e = LzmaEntry(data, content, kFlagEndMarker);
    Outcome sized = ExtractOne(dir, e);
    e.Flags |= 0x0008;
    e.LocalSizesZero = true;
    e.Descriptor = true;
    Outcome streamed = ExtractOne(dir, e);
    unzip::LzmaMemoryLimit = 0;
    EXPECT_EQ(ExtractOk, sized.Result);
    EXPECT_TRUE(sized.Output == content);
    EXPECT_EQ(ExtractNoMemory, streamed.Result);
    EXPECT_FALSE(streamed.FileLeft);
}

TEST(Lzma, ProgressReachesTheWindowAndAStopEndsTheEntryWithoutFile)
{
    ScratchDir dir;
    std::string name = "mixed.bin-d65536-sized";
    std::string content = SourceOf(name);
    std::string archive = dir / "a.zip";
    WriteFile(archive, BuildZip({LzmaEntry(EntryData(GenPath("lzma/liblzma-dictionaries.zip"), name), content, 0)}));
    std::string out = dir / "out.bin";

    ProgressRecorder window;
    ASSERT_EQ(ExtractOk, unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, 0, window.Handle(), window.Command));
    ASSERT_GE(window.Percents.size(), 10u);
    EXPECT_EQ(100, window.Percents.back());
    EXPECT_TRUE(ReadFile(out) == content);

    // Stop when 50 % is reported: the entry ends there, its file goes, and
    // the one the first run left stays as it was.
    window.Percents.clear();
    window.Answer = [](uint16_t p, size_t) { return p >= 50 && p < 100 ? uint16_t(0xFFFF) : p; };
    EXPECT_EQ(ExtractAborted, unzip::ExtractEntry(archive.c_str(), out.c_str(), 0, 0, window.Handle(), window.Command));
    EXPECT_TRUE(ReadFile(out) == content);
    EXPECT_EQ(std::vector<std::string>({"a.zip", "out.bin"}), ListTree(dir.Path()));
    EXPECT_LT(window.Percents.back(), 100);
}
