// An entry's name as the system uses it: UTF-8 text with the native separator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zipread {

// Bit 11 of the flags says the name is UTF-8; without it the name is CP437
// (MS-DOS's code page, which DOS and Windows tools that do not set the bit
// write) and is turned into UTF-8. A Unicode Path extra field (0x7075) whose CRC
// matches the raw name wins over both. The name ends at its first NUL and is
// cut to at most maxBytes bytes without splitting a character; every "/"
// becomes the native separator. out has room for maxBytes + 1. Returns the length.
// Without the bit, a name made on Unix or macOS that is valid UTF-8 is read
// as UTF-8: that is what their tools write (CP437 there would garble every
// accent). On POSIX, "\" in a name made on MS-DOS or Windows separates its
// parts, as "/" does.
size_t DecodeEntryName(const uint8_t* raw, size_t rawLength, uint16_t flags, uint8_t host, const uint8_t* extra,
                       size_t extraLength, char* out, size_t maxBytes);

// The CRC-32 of a raw name, as the Unicode Path field and the local header check carry it.
uint32_t NameCrc(const uint8_t* p, size_t n);

// The UTF-8 form of one CP437 byte; ASCII stays itself. Returns its length (1-3).
size_t Cp437ToUtf8(uint8_t c, char* out);

}  // namespace zipread
