// Entry names: the raw bytes of the central header into UTF-8 text.
#include "zipread/entry_name.h"

#include <cstring>

#include "packdefs/zip_format.h"
#include "platform/platform.h"
#include "unzip/unzip.h"

namespace zipread {

// Every name is checked, with the engine's CRC-32 (Setup fills its tables
// at its start, before anything is read).
uint32_t NameCrc(const uint8_t* p, size_t n) { return ~unzip::UpdateCrc32(0xFFFFFFFFu, p, n); }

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
