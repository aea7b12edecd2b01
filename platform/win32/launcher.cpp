// The launcher's Win32 calls, passed through to the real API.
#include "platform/launcher_platform.h"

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
    return ::GetTempPathA(bufferLength, buffer);
}

uint32_t GetModuleFileName(char* buffer, uint32_t size)
{
    DWORD n = ::GetModuleFileNameA(nullptr, buffer, size);
    if (n == 0 || n >= size) {
        if (size > 0) buffer[0] = '\0';
        return 0;
    }
    return n;
}

ModuleHandle GetModuleHandle(const char* moduleName)
{
    return reinterpret_cast<ModuleHandle>(::GetModuleHandleA(moduleName));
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
    return ::MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, style);
}

void ShellExecute(Hwnd owner, const char* verb, const char* file, const char* parameters, const char* folder,
                  int show)
{
    ::ShellExecuteA(reinterpret_cast<HWND>(owner), verb, file, parameters, folder, show);
}

void ShowErrorBox(const char* text, const char* title)
{
    ::MessageBoxA(nullptr, text, title, MB_OK | MB_ICONSTOP);
}

}  // namespace platform
