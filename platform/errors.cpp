#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/launcher_platform.h"
#include "platform/platform.h"

namespace platform {

const char OutOfMemoryText[] = "Out of memory.";

namespace {
const char* g_deleteAtLastChance = nullptr;
int g_lastChanceExit = 1;
bool g_lastChanceBox = true;
const char* g_lastChanceFolder = nullptr;
}  // namespace

// Keeps the pointer, not a copy, so path must stay valid until it is replaced or the process ends.
void DeleteAtLastChance(const char* path) { g_deleteAtLastChance = path; }

void SetLastChanceExit(int exitCode, bool showBox, const char* folder)
{
    g_lastChanceExit = exitCode;
    g_lastChanceBox = showBox;
    g_lastChanceFolder = folder;
}

const char* ErrorText(int code)
{
    switch (code) {
    case ErrorFileNotFound: return "File not found";
    case ErrorPathNotFound: return "Path not found";
    case ErrorAccessDenied: return "File access denied";
    case ErrorDiskFull: return "Disk full";
    case ErrorNegativeSeek: return "Negative seek";
    case ErrorReadFault: return "Disk read error";
    case ErrorWriteFault: return "Disk write error";
    case ErrorNotOpen: return "File not open";
    default: return "I/O error";
    }
}

// Code -5 with "Disk full" gives "Disk full (error -5).". The size must be at least 1, for the
// terminating zero; longer text is cut.
void RuntimeErrorText(int code, const char* what, char* out, size_t size)
{
    // The number is written backwards from the end of its own buffer.
    char number[16];
    char* digits = number + sizeof number;
    *--digits = '\0';
    // Negated as unsigned, because the lowest int has no positive counterpart.
    uint32_t magnitude = code < 0 ? 0u - static_cast<uint32_t>(code) : static_cast<uint32_t>(code);
    do {
        *--digits = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (code < 0) *--digits = '-';

    size_t used = 0;
    for (const char* part : {what, " (error ", static_cast<const char*>(digits), ")."}) {
        size_t n = std::strlen(part);
        if (n > size - 1 - used) n = size - 1 - used;
        std::memcpy(out + used, part, n);
        used += n;
    }
    out[used] = '\0';
}

void LastChance(const char* text)
{
    if (g_deleteAtLastChance) DeleteFile(g_deleteAtLastChance);
    if (g_lastChanceFolder && *g_lastChanceFolder) RemoveRunFolder(g_lastChanceFolder);
    if (g_lastChanceBox) ShowErrorBox(text, "Application Error");
    std::exit(g_lastChanceExit);
}

void RaiseRuntimeError(int code, const char* what)
{
#ifdef __cpp_exceptions
    throw RuntimeError(code, what);
#else
    char text[LastChanceTextSize];
    RuntimeErrorText(code, what, text, sizeof text);
    LastChance(text);
#endif
}

void RaiseIoError(int code)
{
    RaiseRuntimeError(code, ErrorText(code));
}

void RaiseOutOfMemory()
{
#ifdef __cpp_exceptions
    throw std::bad_alloc();
#else
    LastChance(OutOfMemoryText);
#endif
}

void CheckIo()
{
    int code = IoResult();
    if (code != 0) RaiseIoError(code);
}

}  // namespace platform
