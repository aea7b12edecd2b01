// The program's text is UTF-8; Windows' own is UTF-16. Only the Windows
// platform layer converts, right at the W calls.
#pragma once

#include <cstddef>
#include <memory>

namespace platform::win32 {

// UTF-8 text as zero-terminated UTF-16; null for null text. Bytes that are
// not UTF-8 become U+FFFD.
std::unique_ptr<wchar_t[]> Utf8ToWide(const char* text);

// length UTF-16 units of wide (-1: up to its zero) as UTF-8 into out, with a
// terminating zero. Returns the UTF-8 length; when it does not fit size,
// writes empty text and returns the size needed, zero included.
size_t WideToUtf8(const wchar_t* wide, int length, char* out, size_t size);

}  // namespace platform::win32
