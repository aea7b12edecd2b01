// The launcher's Win32 calls, passed through to the real API: the W calls,
// with the program's UTF-8 text converted at each.
#include "platform/launcher_platform.h"

#include <cstring>

#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

#include <shellapi.h>

#undef GetTempPath
#undef GetModuleFileName
#undef GetModuleHandle
#undef FindResource
#undef ShellExecute

namespace platform {

namespace {

HMODULE Module(ModuleHandle module) { return reinterpret_cast<HMODULE>(module); }
HRSRC Resource(ResourceHandle resource) { return reinterpret_cast<HRSRC>(resource); }
using win32::Utf8ToWide;
using win32::WideToUtf8;

// Room for a path as Windows may give it (the long form of 32767 units).
constexpr DWORD WidePathSize = 32768;

// A random 32-bit number for a folder name. Not a secret: the name only has
// to be hard to guess; that it is new is the folder creation's own check.
uint32_t RandomNumber(uint32_t attempt)
{
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    uint64_t x = static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^
                 ::GetTickCount() ^ (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15ull);
    // splitmix64's finaliser spreads every input bit over the result.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint32_t>(x ^ (x >> 31));
}

}  // namespace

void RestrictDllSearch()
{
    // Looked up rather than imported: Windows before 8 (without KB2533623)
    // lacks it, and the program must still start there.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (!kernel) return;
    auto proc = ::GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (!proc) return;
    auto setDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(proc));
    setDirectories(0x00000800);  // LOAD_LIBRARY_SEARCH_SYSTEM32
}

uint32_t GetTempPath(uint32_t bufferLength, char* buffer)
{
    std::unique_ptr<wchar_t[]> wide(new wchar_t[WidePathSize]);
    DWORD n = ::GetTempPathW(WidePathSize, wide.get());
    if (n == 0 || n >= WidePathSize) return 0;
    // The length, or when the buffer is too small, the size needed.
    return static_cast<uint32_t>(WideToUtf8(wide.get(), static_cast<int>(n), buffer, bufferLength));
}

int MakeUniqueFolder(const char* parent, char* folder, uint32_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    size_t length = std::strlen(parent);
    // "Setup-", eight digits, the separator and the zero.
    if (length + 16 > size) return ErrorFilenameTooLong;
    std::memcpy(folder, parent, length);
    std::memcpy(folder + length, "Setup-", 6);
    for (uint32_t attempt = 0; attempt < 100; ++attempt) {
        uint32_t number = RandomNumber(attempt);
        for (int i = 0; i < 8; ++i) folder[length + 6 + i] = kDigits[(number >> (28 - 4 * i)) & 15];
        folder[length + 14] = '\0';
        std::unique_ptr<wchar_t[]> wide = Utf8ToWide(folder);
        if (::CreateDirectoryW(wide.get(), nullptr)) {
            folder[length + 14] = '\\';
            folder[length + 15] = '\0';
            return 0;
        }
        DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            folder[0] = '\0';
            return static_cast<int>(error);
        }
    }
    folder[0] = '\0';
    return ERROR_ALREADY_EXISTS;
}

uint32_t GetModuleFileName(char* buffer, uint32_t size)
{
    std::unique_ptr<wchar_t[]> wide(new wchar_t[WidePathSize]);
    DWORD n = ::GetModuleFileNameW(nullptr, wide.get(), WidePathSize);
    size_t length = n == 0 || n >= WidePathSize ? size : WideToUtf8(wide.get(), static_cast<int>(n), buffer, size);
    if (length >= size) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    return static_cast<uint32_t>(length);
}

ModuleHandle GetModuleHandle(const char* moduleName)
{
    return reinterpret_cast<ModuleHandle>(::GetModuleHandleW(Utf8ToWide(moduleName).get()));
}

ResourceHandle FindResource(ModuleHandle module, int id, const char* type)
{
    return reinterpret_cast<ResourceHandle>(::FindResourceA(Module(module), MAKEINTRESOURCEA(id), type));
}

// A missing resource loads as nothing rather than being handed on to Windows.
const void* LoadResource(ModuleHandle module, ResourceHandle resource)
{
    if (!resource) return nullptr;
    HGLOBAL loaded = ::LoadResource(Module(module), Resource(resource));
    return loaded ? ::LockResource(loaded) : nullptr;
}

uint32_t SizeofResource(ModuleHandle module, ResourceHandle resource)
{
    if (!resource) return 0;
    return ::SizeofResource(Module(module), Resource(resource));
}

int MessageBox(Hwnd owner, const char* text, const char* caption, uint32_t style)
{
    return ::MessageBoxW(reinterpret_cast<HWND>(owner), Utf8ToWide(text).get(), Utf8ToWide(caption).get(), style);
}

int ShellExecute(Hwnd owner, const char* verb, const char* file, const char* parameters, const char* folder,
                 int show)
{
    HINSTANCE started = ::ShellExecuteW(reinterpret_cast<HWND>(owner), Utf8ToWide(verb).get(),
                                        Utf8ToWide(file).get(), Utf8ToWide(parameters).get(),
                                        Utf8ToWide(folder).get(), show);
    // Above 32 is success; at or below, an error: some of the old numbers
    // are Windows' own codes, the others are said in those.
    intptr_t code = reinterpret_cast<intptr_t>(started);
    if (code > 32) return 0;
    switch (code) {
    case 0: return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_FNF: return ErrorFileNotFound;
    case SE_ERR_PNF: return ErrorPathNotFound;
    case SE_ERR_ACCESSDENIED: return ErrorAccessDenied;
    case ERROR_BAD_FORMAT:
    case SE_ERR_NOASSOC:
    case SE_ERR_ASSOCINCOMPLETE: return ErrorBadExeFormat;
    default: {
        DWORD last = ::GetLastError();
        return last != 0 ? static_cast<int>(last) : static_cast<int>(code);
    }
    }
}

void ShowErrorBox(const char* text, const char* title)
{
    ::MessageBoxW(nullptr, Utf8ToWide(text).get(), Utf8ToWide(title).get(), MB_OK | MB_ICONSTOP);
}

}  // namespace platform
