// Entry names: the raw bytes of the central header into UTF-8 text.
#include "zipread/entry_name.h"

#include <cstring>

#include "packdefs/zip_format.h"
#include "platform/platform.h"

namespace zipread {

// Every name is checked: a CRC-32 of the raw name, kept free of the engine's.
#ifdef SETUP_CRC_TABLES_AT_START
// Setup (small, its packages small) takes four bits a step from a 16-entry table.
uint32_t NameCrc(const uint8_t* p, size_t n)
{
    static constexpr uint32_t kNibble[16] = {
        0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
        0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C};
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        crc = (crc >> 4) ^ kNibble[crc & 15];
        crc = (crc >> 4) ^ kNibble[crc & 15];
    }
    return ~crc;
}
#else
namespace {

// Four bytes a step (slicing by four): a listing of many entries with long
// names spends a good part of its time here, on the one thread that lists.
struct NameCrcTables {
    uint32_t T[4][256];
};

constexpr NameCrcTables MakeNameCrcTables()
{
    NameCrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        t.T[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 4; ++s) t.T[s][i] = (t.T[s - 1][i] >> 8) ^ t.T[0][t.T[s - 1][i] & 0xFF];
    return t;
}

constexpr NameCrcTables kNameCrc = MakeNameCrcTables();

}  // namespace

uint32_t NameCrc(const uint8_t* p, size_t n)
{
    const auto& t = kNameCrc.T;
    uint32_t crc = 0xFFFFFFFFu;
    for (; n >= 4; p += 4, n -= 4) {
        crc ^= uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
    }
    for (; n > 0; ++p, --n) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return ~crc;
}
#endif

namespace {

// Bytes of text up to its first NUL.
size_t UpToNul(const uint8_t* p, size_t n)
{
    const void* nul = std::memchr(p, 0, n);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
}

// The longest start of utf8[0..n) of at most limit bytes that ends on a character boundary.
size_t CutUtf8(const char* utf8, size_t n, size_t limit)
{
    if (n <= limit) return n;
    size_t cut = limit;
    // Back over continuation bytes to the start of the character that does not fit.
    while (cut > 0 && (static_cast<uint8_t>(utf8[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF. ASCII alone passes too (it reads the
// same either way).
bool IsUtf8(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n;) {
        uint8_t c = p[i];
        size_t more;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        if (n - i <= more) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        // Overlong three- and four-byte forms, surrogates, and past U+10FFFF.
        if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] >= 0xA0) || (c == 0xF0 && p[i + 1] < 0x90) ||
            (c == 0xF4 && p[i + 1] >= 0x90))
            return false;
        i += 1 + more;
    }
    return true;
}

}  // namespace

size_t DecodeEntryName(const uint8_t* raw, size_t rawLength, uint16_t flags, uint8_t host, const uint8_t* extra,
                       size_t extraLength, char* out, size_t maxBytes)
{
    size_t n = 0;
    zipformat::Cursor unicode(nullptr, 0);
    bool viaExtra = false;
    if (zipformat::FindExtraField(extra, extraLength, zipformat::ExtraUnicodePath, unicode) && unicode.U8() == 1 &&
        unicode.U32() == NameCrc(raw, rawLength) && unicode.Ok) {
        viaExtra = true;
        raw = unicode.P;
        rawLength = unicode.Left();
    }
    rawLength = UpToNul(raw, rawLength);
    bool unixMade = host == zipformat::HostUnix || host == zipformat::HostMacOsX;
    if (viaExtra || (flags & zipformat::FlagUtf8) || (unixMade && IsUtf8(raw, rawLength))) {
        n = CutUtf8(reinterpret_cast<const char*>(raw), rawLength, maxBytes);
        std::memcpy(out, raw, n);
    } else {
        char one[3];
        for (size_t i = 0; i < rawLength; ++i) {
            size_t len = Cp437ToUtf8(raw[i], one);
            if (n + len > maxBytes) break;
            std::memcpy(out + n, one, len);
            n += len;
        }
    }
    out[n] = '\0';
    bool backslashSeparates = zipformat::IsDosFamilyHost(host);
    for (size_t i = 0; i < n; ++i)
        if (out[i] == '/' || (backslashSeparates && out[i] == '\\')) out[i] = platform::PathSep;
    return n;
}

}  // namespace zipread
