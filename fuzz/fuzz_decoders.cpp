// Every decoder through ExtractEntry: the first two input bytes choose the
// method (the first byte modulo 9) and the flags (encryption off; bit 1 is
// also LZMA's end marker); with bit 4 of the second byte the
// next eight give the uncompressed size and the CRC-32; the rest is the
// entry's compressed data. Bit 5 moves the sizes into a ZIP64 extra field
// (0xFFFFFFFF in the header); bit 6 hands them to ExtractEntryWithSizes as the
// central record's, the local header streamed. Deflated data is decoded a
// second time with the fast symbol loop off: both ways must agree on the
// result and the bytes.
#include <vector>

#include "fuzz/fuzz_support.h"
#include "unzip/inflate_internal.h"
#include "unzip/lzma.h"
#include "unzip/unzip.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // A streamed LZMA entry takes the whole dictionary its properties name, up
    // to 2 GiB: worth one run of the out-of-memory path, not seconds of
    // ASan's bookkeeping on every such input.
    unzip::LzmaMemoryLimit = size_t(64) << 20;
    static const uint16_t methods[] = {0, 1, 2, 3, 4, 5, 6, 8, 14};
    uint16_t method = methods[data[0] % 9];
    uint16_t flags = static_cast<uint16_t>((data[1] & 0x0E));  // bits 1-3: dictionary, literal tree, descriptor
    bool sizesGiven = data[1] & 0x10;
    bool zip64 = data[1] & 0x20;
    bool central = data[1] & 0x40;
    data += 2;
    size -= 2;
    uint32_t packed = static_cast<uint32_t>(size), unpacked = static_cast<uint32_t>(size) * 4, crc = 0;
    if (sizesGiven && size >= 8) {
        unpacked = Get32(data) & 0xFFFFF;  // keep outputs small
        crc = Get32(data + 4);
        data += 8;
        size -= 8;
        packed = static_cast<uint32_t>(size);
    }
    packdefs::ArchiveEntry record;
    record.Method = method;
    record.Crc = crc;
    record.CompressedSize = packed;
    record.UncompressedSize = unpacked;
    if (central) flags |= 0x08;
    if (flags & 0x08) packed = unpacked = 0;  // streamed: sizes only in the descriptor
    std::vector<uint8_t> extra;
    if (zip64) {
        Put16(extra, 1);
        Put16(extra, 16);
        Put32(extra, unpacked);
        Put32(extra, 0);
        Put32(extra, packed);
        Put32(extra, 0);
        packed = unpacked = 0xFFFFFFFFu;
    }
    std::vector<uint8_t> zip;
    Put32(zip, 0x04034B50);
    Put16(zip, 20);
    Put16(zip, flags);
    Put16(zip, method);
    Put32(zip, 0x5A8E6B2C);
    Put32(zip, crc);
    Put32(zip, packed);
    Put32(zip, unpacked);
    Put16(zip, 1);
    Put16(zip, static_cast<uint32_t>(extra.size()));
    zip.push_back('f');
    zip.insert(zip.end(), extra.begin(), extra.end());
    zip.insert(zip.end(), data, data + size);
    std::string archive = fuzz_support::WriteInput(zip.data(), zip.size());
    std::string out = fuzz_support::FreshDestination() + "out.bin";
    auto extract = [&](const std::string& to) {
        return central ? unzip::ExtractEntryWithSizes(archive.c_str(), to.c_str(), 0, record, 0, 0)
                       : unzip::ExtractEntry(archive.c_str(), to.c_str(), 0, 0, 0, 0);
    };
    int result = extract(out);
    if (result < packdefs::ExtractOk || result > packdefs::ExtractZip64Missing) __builtin_trap();
    if (method == 8) {
        std::string fast = ReadAll(out);
        std::string carefulOut = fuzz_support::FreshDestination("careful") + "out.bin";
        unzip::InflateFastPathEnabled = false;
        int careful = extract(carefulOut);
        unzip::InflateFastPathEnabled = true;
        if (careful != result || ReadAll(carefulOut) != fast) __builtin_trap();
    }
    return 0;
}
