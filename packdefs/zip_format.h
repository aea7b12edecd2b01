// The ZIP format named once: signatures, fixed header lengths, flag bits and
// extra-field ids, and the fixed parts of the local and central headers read
// in field order over a small byte cursor, so no reader spells an offset.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipformat {

constexpr uint32_t LocalHeaderSig = 0x04034B50u;
constexpr uint32_t CentralHeaderSig = 0x02014B50u;
constexpr uint32_t EndRecordSig = 0x06054B50u;
constexpr uint32_t Zip64EndRecordSig = 0x06064B50u;
constexpr uint32_t Zip64LocatorSig = 0x07064B50u;
constexpr uint32_t DescriptorSig = 0x08074B50u;

constexpr int LocalHeaderLen = 30;    // + name + extra field
constexpr int CentralHeaderLen = 46;  // + name + extra field + comment
constexpr int EndRecordLen = 22;      // + archive comment
constexpr int Zip64EndRecordLen = 56; // + extensible data
constexpr int Zip64LocatorLen = 20;

constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagDescriptor = 0x0008;  // sizes and CRC follow the data
constexpr uint16_t FlagUtf8 = 0x0800;        // name and comment are UTF-8

constexpr uint16_t ExtraZip64 = 0x0001;
constexpr uint16_t ExtraUnicodePath = 0x7075;

constexpr uint8_t HostMsDos = 0;
constexpr uint8_t HostUnix = 3;
constexpr uint8_t HostHpfs = 6;
constexpr uint8_t HostNtfs = 11;
constexpr uint8_t HostVfat = 14;
constexpr uint8_t HostMacOsX = 19;
// Hosts whose external attributes' low byte holds MS-DOS attributes and
// whose tools may write "\" between a name's parts.
constexpr bool IsDosFamilyHost(uint8_t host)
{
    return host == HostMsDos || host == HostHpfs || host == HostNtfs || host == HostVfat;
}
constexpr uint32_t DosAttrFolder = 0x10;

// A 32-bit size or offset that says "see the ZIP64 extra field".
constexpr uint32_t Zip64Marker = 0xFFFFFFFFu;

// Reads little-endian fields in order; never past End (a field that does not
// fit reads as zero and clears Ok).
struct Cursor {
    const uint8_t* P;
    const uint8_t* End;
    bool Ok = true;

    Cursor(const uint8_t* p, size_t n) : P(p), End(p + n) {}
    size_t Left() const { return static_cast<size_t>(End - P); }
    bool Take(size_t n)
    {
        if (!Ok || Left() < n) {
            Ok = false;
            return false;
        }
        P += n;
        return true;
    }
    uint64_t Field(int bytes)
    {
        const uint8_t* at = P;
        if (!Take(static_cast<size_t>(bytes))) return 0;
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | at[i];
        return v;
    }
    uint8_t U8() { return static_cast<uint8_t>(Field(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Field(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Field(4)); }
    uint64_t U64() { return Field(8); }
};

inline uint32_t Get32(const uint8_t* p) { return Cursor(p, 4).U32(); }

struct LocalHeader {
    uint32_t Signature;
    uint16_t VersionNeeded, Flags, Method;
    uint32_t DosDateTime, Crc, CompressedSize, UncompressedSize;
    uint16_t NameLength, ExtraLength;
};

// h holds LocalHeaderLen bytes.
inline LocalHeader ReadLocalHeader(const uint8_t* h)
{
    Cursor c(h, LocalHeaderLen);
    LocalHeader l;
    l.Signature = c.U32();
    l.VersionNeeded = c.U16();
    l.Flags = c.U16();
    l.Method = c.U16();
    l.DosDateTime = c.U32();
    l.Crc = c.U32();
    l.CompressedSize = c.U32();
    l.UncompressedSize = c.U32();
    l.NameLength = c.U16();
    l.ExtraLength = c.U16();
    return l;
}

struct CentralHeader {
    uint32_t Signature;
    uint8_t MadeByVersion, HostSystem;
    uint16_t VersionNeeded, Flags, Method;
    uint32_t DosDateTime, Crc, CompressedSize, UncompressedSize;
    uint16_t NameLength, ExtraLength, CommentLength, DiskStart, InternalAttr;
    uint32_t ExternalAttr, LocalHeaderOffset;

    size_t TotalLength() const { return size_t(CentralHeaderLen) + NameLength + ExtraLength + CommentLength; }
};

// h holds CentralHeaderLen bytes.
inline CentralHeader ReadCentralHeader(const uint8_t* h)
{
    Cursor c(h, CentralHeaderLen);
    CentralHeader e;
    e.Signature = c.U32();
    e.MadeByVersion = c.U8();
    e.HostSystem = c.U8();
    e.VersionNeeded = c.U16();
    e.Flags = c.U16();
    e.Method = c.U16();
    e.DosDateTime = c.U32();
    e.Crc = c.U32();
    e.CompressedSize = c.U32();
    e.UncompressedSize = c.U32();
    e.NameLength = c.U16();
    e.ExtraLength = c.U16();
    e.CommentLength = c.U16();
    e.DiskStart = c.U16();
    e.InternalAttr = c.U16();
    e.ExternalAttr = c.U32();
    e.LocalHeaderOffset = c.U32();
    return e;
}

// The data of the first extra-field block with this id inside extra[0..length),
// or false when there is none (a block cut short by the end counts as none).
inline bool FindExtraField(const uint8_t* extra, size_t length, uint16_t id, Cursor& data)
{
    Cursor c(extra, length);
    while (c.Left() >= 4) {
        uint16_t blockId = c.U16();
        uint16_t size = c.U16();
        const uint8_t* at = c.P;
        if (!c.Take(size)) return false;
        if (blockId == id) {
            data = Cursor(at, size);
            return true;
        }
    }
    return false;
}

// Replaces each of the three values that holds the marker with its ZIP64
// extra-field counterpart, which come in this order when present (only the
// marked ones). A marked value without its counterpart stays as it is, and
// the answer is then false.
inline bool ApplyZip64Extra(const uint8_t* extra, size_t length, uint64_t& uncompressed, uint64_t& compressed,
                            uint64_t* localOffset)
{
    Cursor c(nullptr, 0);
    bool found = FindExtraField(extra, length, ExtraZip64, c);
    uint64_t* values[3] = {&uncompressed, &compressed, localOffset};
    for (uint64_t* v : values) {
        if (!v || *v != Zip64Marker) continue;
        if (!found || c.Left() < 8) return false;
        *v = c.U64();
    }
    return true;
}

}  // namespace zipformat
