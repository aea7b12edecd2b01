// UTF-8 to UTF-16 and back with the system's own converters.
#include "platform/win32/utf16.h"

#include "platform/win32/win.h"

namespace platform::win32 {

std::unique_ptr<wchar_t[]> Utf8ToWide(const char* text)
{
    if (!text) return nullptr;
    int units = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::unique_ptr<wchar_t[]> wide(new wchar_t[units > 0 ? units : 1]);
    // A failed conversion gives empty text, not null, so null stands only for null input.
    if (units <= 0 || ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.get(), units) != units) wide[0] = L'\0';
    return wide;
}

size_t WideToUtf8(const wchar_t* wide, int length, char* out, size_t size)
{
    // Handled apart because the system converter treats a zero length as an error.
    if (length == 0) {
        if (size > 0) out[0] = '\0';
        return size > 0 ? 0 : 1;
    }
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        if (size > 0) out[0] = '\0';
        return size > 0 ? 0 : 1;
    }
    // With length -1 the count includes the zero.
    size_t textLength = static_cast<size_t>(bytes) - (length < 0 ? 1 : 0);
    // A result of size or more means it did not fit: five bytes of text with size 5 return 6.
    if (textLength + 1 > size) {
        if (size > 0) out[0] = '\0';
        return textLength + 1;
    }
    ::WideCharToMultiByte(CP_UTF8, 0, wide, length, out, bytes, nullptr, nullptr);
    // Given an explicit length, the converter writes no zero of its own.
    out[textLength] = '\0';
    return textLength;
}

}  // namespace platform::win32
