// The engine's ZIP64 paths of the local header and the data descriptor, on
// small hand-made entries (the large archives themselves: zip64_large.sh).
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "unzip/unzip.h"

using namespace packdefs;
using namespace testing_support;

namespace {

const std::string kContent = "a payload that stands for several GiB\n";

// Writes the lowest bytes of v, least significant first, so Le(0x04034B50, 4) gives 50 4B 03 04.
// Higher bits are dropped, and bytes may be at most 8 because the shift must stay below 64.
std::string Le(uint64_t v, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    return s;
}

// A deflate stream of one stored block: no compressor needed.
std::string DeflateStored(const std::string& data)
{
    // The byte 1 marks a final block of type stored; the length and its one's complement follow.
    // For the 38 bytes of kContent that is 01 26 00 D9 FF and then the text, 43 bytes in all. One
    // such block holds at most 65535 bytes.
    return std::string(1, '\x01') + Le(data.size(), 2) + Le(~data.size() & 0xFFFF, 2) + data;
}

struct Case {
    const char* What;
    bool Streamed;              // flag bit 3: sizes and CRC in a descriptor after the data
    bool MarkPacked, MarkUnpacked;
    std::string Zip64Values;    // in field order; "-": no ZIP64 field
    int Descriptor;             // 0: none; 12 or 20: its size without the signature; negative: without it
    // Added to the uncompressed size in the descriptor alone; the CRC and compressed size there
    // stay right.
    int64_t DescriptorSizeError;
    int Expected;
};

std::string LocalEntry(const Case& c, const std::string& data)
{
    uint32_t crc = Crc32(kContent);
    uint32_t packed = c.Streamed ? 0 : static_cast<uint32_t>(data.size());
    uint32_t unpacked = c.Streamed ? 0 : static_cast<uint32_t>(kContent.size());
    // The markers come after the streamed zeros and replace them, so a streamed entry can still
    // carry 0xFFFFFFFF in its header.
    if (c.MarkPacked) packed = 0xFFFFFFFFu;
    if (c.MarkUnpacked) unpacked = 0xFFFFFFFFu;
    std::string extra;
    // An empty string would still write a field, with a length of 0; "-" leaves out the field and
    // its 4-byte head.
    if (c.Zip64Values != "-") extra = Le(1, 2) + Le(c.Zip64Values.size(), 2) + c.Zip64Values;
    std::string name = "big.bin";
    std::string out = Le(0x04034B50, 4) + Le(45, 2) + Le(c.Streamed ? 8 : 0, 2) + Le(8, 2) + Le(0x5A8E6B2C, 4) +
                      Le(c.Streamed ? 0 : crc, 4) + Le(packed, 4) + Le(unpacked, 4) + Le(name.size(), 2) +
                      Le(extra.size(), 2) + name + extra + data;
    int width = c.Descriptor < 0 ? -c.Descriptor : c.Descriptor;
    if (width != 0) {
        // Without the signature the width is a 4-byte CRC and two equal sizes: 12 gives (12 - 4) /
        // 2 = 4 bytes each, 20 gives 8.
        int sizeBytes = (width - 4) / 2;
        if (c.Descriptor > 0) out += Le(0x08074B50, 4);
        out += Le(crc, 4) + Le(data.size(), sizeBytes) + Le(kContent.size() + c.DescriptorSizeError, sizeBytes);
    }
    return out + Le(0x02014B50, 4);  // the next header, as the descriptor's reader meets it
}

}  // namespace

TEST(ExtractZip64, SizesFromTheLocalZip64FieldAndTheDescriptor)
{
    const std::string data = DeflateStored(kContent);
    // The field's order is uncompressed before compressed, so the cases join unpacked + packed;
    // swapped, the engine would be told 43 and 38 the wrong way round. The 16 zeros fill both
    // places when the true sizes come only in the descriptor.
    const std::string packed = Le(data.size(), 8), unpacked = Le(kContent.size(), 8), zeros = std::string(16, '\0');
    const Case cases[] = {
        {"both sizes in the field", false, true, true, unpacked + packed, 0, 0, ExtractOk},
        {"only the compressed size marked", false, true, false, packed, 0, 0, ExtractOk},
        {"only the uncompressed size marked", false, false, true, unpacked, 0, 0, ExtractOk},
        {"a marked size with no field", false, true, false, "-", 0, 0, ExtractZip64Missing},
        {"two marked, one given", false, true, true, unpacked, 0, 0, ExtractZip64Missing},
        {"streamed, ZIP64 descriptor", true, true, true, zeros, 20, 0, ExtractOk},
        {"streamed, ZIP64 descriptor without its signature", true, true, true, zeros, -20, 0, ExtractOk},
        {"streamed, markers and no field", true, true, true, "-", 20, 0, ExtractOk},
        {"streamed, 4-byte descriptor", true, false, false, "-", 12, 0, ExtractOk},
        {"streamed, ZIP64 descriptor with a wrong size", true, true, true, zeros, 20, 1, ExtractSizeMismatch},
        {"streamed, 4-byte descriptor with a wrong size", true, false, false, "-", 12, -1, ExtractSizeMismatch},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case keeps the output of an earlier success from being read as
        // that of a later refusal.
        ScratchDir dir;
        WriteFile(dir / "a.zip", LocalEntry(c, data));
        std::string out = dir / "big.bin";
        EXPECT_EQ(c.Expected, unzip::ExtractEntry((dir / "a.zip").c_str(), out.c_str(), 0, 0, 0, 0)) << c.What;
        // The descriptor lies behind the data, so a wrong size there is met only after a sound
        // stream; even then no content may be left under the output name.
        EXPECT_EQ(c.Expected == ExtractOk ? kContent : "", ReadFile(out)) << c.What;
    }
}

// The archive on disk is sound and both sizes are correct. The flag set by hand in the central
// record must alone be enough for the refusal, and no output file may remain.
TEST(ExtractZip64, ACentralRecordWithoutItsZip64FieldIsRefusedByName)
{
    ScratchDir dir;
    WriteFile(dir / "a.zip", BuildZip({Stored("f.txt", kContent)}));
    packdefs::ArchiveEntry central;
    central.Crc = Crc32(kContent);
    central.CompressedSize = central.UncompressedSize = kContent.size();
    central.Zip64Missing = true;
    std::string out = dir / "f.txt";
    EXPECT_EQ(ExtractZip64Missing,
              unzip::ExtractEntryWithSizes((dir / "a.zip").c_str(), out.c_str(), 0, central, 0, 0));
    EXPECT_FALSE(FileExists(out));
}
