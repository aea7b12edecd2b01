// One codec on memory: the input is an entry's compressed data behind four
// bytes of settings, decoded from an archive in memory into a memory sink,
// no file touched. Byte 0 picks among the codec's variants (the caller says
// how); bytes 1-3 give the declared size (up to 1 MiB). The engine must
// keep to the declared size, and the CRC it reports must be that of the
// bytes it wrote whenever decoding ran to its end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "packdefs/packdefs.h"
#include "platform/sink.h"
#include "unzip/unzip.h"

namespace fuzz_codec {

struct Run {
    unzip::Outcome Out;
    std::vector<uint8_t> Bytes;
};

inline void Put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

inline void Put32(std::vector<uint8_t>& v, uint32_t x)
{
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// The settings bytes taken off data; false when there are not enough.
inline bool Settings(const uint8_t*& data, size_t& size, uint8_t& variant, uint32_t& declared)
{
    if (size < 4) return false;
    variant = data[0];
    declared = (data[1] | data[2] << 8 | uint32_t(data[3]) << 16) & 0xFFFFF;
    data += 4;
    size -= 4;
    return true;
}

// The entry (name "f", the central record agreeing with its local header)
// decoded once.
inline Run Decode(uint16_t method, uint16_t flags, const uint8_t* data, size_t size, uint32_t declared)
{
    std::vector<uint8_t> zip;
    Put32(zip, 0x04034B50);
    Put16(zip, 20);
    Put16(zip, flags);
    Put16(zip, method);
    Put32(zip, 0x5A8E6B2C);
    Put32(zip, 0);  // CRC-32: the fuzzer finds no good one, and decoding runs before the check
    Put32(zip, static_cast<uint32_t>(size));
    Put32(zip, declared);
    Put16(zip, 1);
    Put16(zip, 0);
    zip.push_back('f');
    zip.insert(zip.end(), data, data + size);

    packdefs::ArchiveEntry central;
    central.Crc = 0;
    central.CompressedSize = size;
    central.UncompressedSize = declared;
    central.Method = method;
    central.RawNameLength = 1;
    const uint8_t name = 'f';
    central.RawNameCrc = ~unzip::UpdateCrc32(0xFFFFFFFFu, &name, 1);
    central.DataLimit = static_cast<int64_t>(zip.size());

    platform::MemorySink sink;
    Run r;
    r.Out = unzip::ExtractToSink(platform::HeldFile(zip.data(), zip.size()), central, sink);
    r.Bytes.assign(sink.Data(), sink.Data() + sink.Size());
    return r;
}

// The checks every codec's run must pass.
inline void Check(const Run& r, uint32_t declared)
{
    int result = r.Out.Result;
    if (result < packdefs::ExtractOk || result > packdefs::ExtractZip64Missing) __builtin_trap();
    if (r.Bytes.size() > declared) __builtin_trap();
    if (result == packdefs::ExtractOk && r.Bytes.size() != declared) __builtin_trap();
    bool ranToEnd = result == packdefs::ExtractOk || result == packdefs::ExtractCrcMismatch;
    if (ranToEnd && r.Out.Decoded != r.Bytes.size()) __builtin_trap();
    if (ranToEnd && ~unzip::UpdateCrc32(0xFFFFFFFFu, r.Bytes.data(), r.Bytes.size()) != r.Out.Crc) __builtin_trap();
}

inline int RunChecked(uint16_t method, uint16_t flags, const uint8_t* data, size_t size, uint32_t declared)
{
    Check(Decode(method, flags, data, size, declared), declared);
    return 0;
}

}  // namespace fuzz_codec
