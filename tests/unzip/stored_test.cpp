// Stored entries end to end, on archives made by Info-ZIP zip.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"
#include "unzip/engine_state.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;
using unzip::EngineState;
using unzip::ExtractEntry;

namespace {

std::string BaseName(const std::string& name) { return name.substr(name.rfind('/') + 1); }

// Where the entry's data starts: after the local header, its name and its extra field.
size_t DataOffset(const std::string& archive, const CentralEntry& e)
{
    size_t at = static_cast<size_t>(e.LocalOffset);
    return at + 30 + (uint8_t(archive[at + 26]) | uint8_t(archive[at + 27]) << 8) +
           (uint8_t(archive[at + 28]) | uint8_t(archive[at + 29]) << 8);
}

int Extract(const std::string& archive, const CentralEntry& e, const std::string& out, uint16_t window = 0)
{
    return ExtractEntry(archive.c_str(), out.c_str(), 0, e.LocalOffset, window, 7);
}

}  // namespace

TEST(Stored, ExtractsEntriesMadeByZip)
{
    ScratchDir dir;
    for (const char* archive : {"stored/stored.zip", "stored/stored-dd.zip"}) {
        for (const CentralEntry& e : ReadCentral(ReadFile(GenPath(archive)))) {
            if (e.Name.back() == '/') continue;
            std::string out = dir / BaseName(e.Name);
            EXPECT_EQ(ExtractOk, Extract(GenPath(archive), e, out)) << archive << ' ' << e.Name;
            EXPECT_EQ(ReadFile(GenPath("stored/src/" + e.Name)), ReadFile(out)) << archive << ' ' << e.Name;
        }
    }
}

TEST(Stored, DescriptorEntriesCarryTheirCrcAfterTheData)
{
    // zip -fd leaves the local CRC 0: only the descriptor's CRC can make the entry pass.
    CentralEntry e = FindEntry(GenPath("stored/stored-dd.zip"), "text.txt");
    ASSERT_TRUE(e.Flags & 0x0008);
    std::string archive = ReadFile(GenPath("stored/stored-dd.zip"));
    EXPECT_EQ(0, archive[e.LocalOffset + 14] | archive[e.LocalOffset + 15]);
    ScratchDir dir;
    EXPECT_EQ(ExtractOk, Extract(GenPath("stored/stored-dd.zip"), e, dir / "t.txt"));

    // A damaged descriptor CRC is caught.
    archive[DataOffset(archive, e) + e.CompressedSize + 4] ^= 1;
    WriteFile(dir / "bad.zip", archive);
    EXPECT_EQ(ExtractCrcMismatch, Extract(dir / "bad.zip", e, dir / "bad.txt"));
    EXPECT_FALSE(FileExists(dir / "bad.txt"));
}

TEST(Stored, LargeEntryIsCopiedInWindowSizedChunksWithPumpAndProgress)
{
    ScratchDir dir;
    std::string archive = GenPath("stored/stored.zip");
    CentralEntry e = FindEntry(archive, "big.bin");
    ASSERT_EQ(70000u, e.CompressedSize);
    ProgressRecorder progress;
    progress.PostAfterEachNotification = true;
    EXPECT_EQ(ExtractOk, Extract(archive, e, dir / "big.bin", progress.Handle()));
    // Start, one report after each of the reads of 32768, 32768 and 4464 bytes, and the final one.
    EXPECT_EQ((std::vector<uint16_t>{0, 46, 93, 100, 100}), progress.Percents);
    // The message posted at each chunk's report was delivered by the pump after the next chunk.
    EXPECT_EQ(3, progress.PostedDispatched);
    EXPECT_EQ(Crc32(ReadFile(GenPath("stored/src/big.bin"))), EngineState.CrcValue);
}

TEST(Stored, EmptyEntryWritesNothingAndKeepsTheCrcPreset)
{
    ScratchDir dir;
    std::string archive = GenPath("stored/stored.zip");
    EXPECT_EQ(ExtractOk, Extract(archive, FindEntry(archive, "empty.txt"), dir / "empty.txt"));
    EXPECT_TRUE(FileExists(dir / "empty.txt"));
    EXPECT_EQ(0u, EngineState.CrcValue);  // 0xFFFFFFFF inverted
}

TEST(Stored, ArchiveEndingEarlyFailsAndLeavesNoOutput)
{
    ScratchDir dir;
    std::string data = ReadFile(GenPath("stored/stored.zip"));
    CentralEntry e = FindEntry(GenPath("stored/stored.zip"), "big.bin");
    WriteFile(dir / "cut.zip", data.substr(0, DataOffset(data, e) + 70000 - 10));
    EXPECT_EQ(ExtractReadFailed, Extract(dir / "cut.zip", e, dir / "big.bin"));
    EXPECT_FALSE(FileExists(dir / "big.bin"));
    EXPECT_FALSE(EngineState.EngineBusy);
}

TEST(Stored, TimeAndAttributesComeFromTheArchiveAndTheCaller)
{
    ScratchDir dir;
    std::string archive = GenPath("stored/stored.zip");
    CentralEntry e = FindEntry(archive, "text.txt");
    std::string out = dir / "text.txt";
    ASSERT_EQ(ExtractOk, ExtractEntry(archive.c_str(), out.c_str(), platform::AttrReadOnly, e.LocalOffset, 0, 0));
    // zip stored the source's local time; the extracted file gets the same instant back.
    EXPECT_EQ(std::filesystem::last_write_time(GenPath("stored/src/text.txt")), std::filesystem::last_write_time(out));
    EXPECT_TRUE(platform::GetFileAttributes(out.c_str()) & platform::AttrReadOnly);
}
