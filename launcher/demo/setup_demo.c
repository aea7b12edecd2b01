/* The demo package's "Setup.exe": a stand-in installer that only shows it was
   started. It writes "setup-started.txt", holding the folder it was started
   in (UTF-8), beside itself. It shows a box only when SETUP_DEMO_SHOW_BOX is
   set, so that automated runs never wait for a click. A Windows program of
   its own, built by the same cross compiler as the launcher; it uses the W
   calls so that it also runs from folders outside the ANSI code page. */
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

int main(void)
{
    static wchar_t self[32768];
    static wchar_t folder[32768];
    static char text[3 * 32768];
    DWORD n = GetModuleFileNameW(NULL, self, 32768 - 32);
    DWORD m = GetCurrentDirectoryW(32768, folder);
    wchar_t* cut;
    HANDLE out;
    DWORD put;
    int bytes;
    if (n == 0 || n >= 32768 - 32 || m == 0 || m >= 32768) return 2;
    cut = wcsrchr(self, L'\\');
    if (cut) cut[1] = L'\0';
    else self[0] = L'\0';
    wcscat(self, L"setup-started.txt");
    bytes = WideCharToMultiByte(CP_UTF8, 0, folder, -1, text, sizeof text - 2, NULL, NULL);
    if (bytes <= 0) return 3;
    text[bytes - 1] = '\r';
    text[bytes] = '\n';
    out = CreateFileW(self, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE) return 3;
    WriteFile(out, text, (DWORD)bytes + 1, &put, NULL);
    CloseHandle(out);
    if (getenv("SETUP_DEMO_SHOW_BOX"))
        MessageBoxW(NULL, folder, L"Glimmerwick demo installer started in", MB_OK | MB_ICONINFORMATION);
    return 0;
}
