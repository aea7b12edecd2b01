// String resources of the running program, read as UTF-16 and given as UTF-8.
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

}  // namespace platform
