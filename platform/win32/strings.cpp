// String resources of the running program, read as UTF-16 and given as
// UTF-8, and names folded as the system compares them.
#include "platform/strings.h"

#include "platform/win32/win.h"

namespace platform {

bool LoadOwnString(uint32_t id, char* buffer, size_t size)
{
    if (size == 0) return false;
    buffer[0] = '\0';
    // With a zero length, LoadStringW hands out a pointer into the resource itself.
    const wchar_t* text = nullptr;
    int length = ::LoadStringW(::GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return false;
    int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, buffer, static_cast<int>(size) - 1, nullptr, nullptr);
    if (bytes <= 0) {
        buffer[0] = '\0';
        return false;
    }
    buffer[bytes] = '\0';
    return true;
}

size_t FoldName(const char* part, size_t length, uint16_t* out, size_t room)
{
    if (length == 0) return 0;
    wchar_t* wide = reinterpret_cast<wchar_t*>(out);
    int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, part, static_cast<int>(length), wide,
                                      static_cast<int>(room));
    if (units <= 0) return 0;
    ::CharUpperBuffW(wide, static_cast<DWORD>(units));
    return static_cast<size_t>(units);
}

}  // namespace platform
