/* The packed programs' test installer for Windows: writes its folder and its
   arguments (CommandLineToArgvW's, each between brackets, UTF-8, one a line)
   to %SETUP_RECORD%. With SETUP_CHILD set it leaves a child behind that
   outlives it: the child waits for this process's end, then records in
   %SETUP_RECORD%.child whether the folder is still there. Exits with 7. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

static void put_utf8(FILE* f, const wchar_t* text)
{
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    if (n > 0) fputs(buffer, f);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR line, int show)
{
    (void)instance, (void)previous, (void)line, (void)show;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    wchar_t record[MAX_PATH + 16], folder[MAX_PATH];
    if (!GetEnvironmentVariableW(L"SETUP_RECORD", record, MAX_PATH)) return 2;
    GetCurrentDirectoryW(MAX_PATH, folder);
    if (count == 3 && wcscmp(args[1], L"--child") == 0) {
        /* args[2]: the parent's process handle, inherited. */
        HANDLE parent = (HANDLE)(uintptr_t)_wcstoui64(args[2], NULL, 10);
        WaitForSingleObject(parent, INFINITE);
        wcscat(record, L".child");
        FILE* f = _wfopen(record, L"wb");
        if (!f) return 3;
        fputs(GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES ? "present\n" : "gone\n", f);
        fclose(f);
        return 0;
    }
    FILE* f = _wfopen(record, L"wb");
    if (!f) return 3;
    put_utf8(f, folder);
    fputs("\n", f);
    for (int i = 1; i < count; ++i) {
        fputs("[", f);
        put_utf8(f, args[i]);
        fputs("]\n", f);
    }
    fclose(f);
    if (GetEnvironmentVariableW(L"SETUP_CHILD", folder, 2) || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
        HANDLE self;
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE, TRUE, 0);
        wchar_t exe[MAX_PATH], command[2 * MAX_PATH];
        GetModuleFileNameW(NULL, exe, MAX_PATH);
        swprintf(command, 2 * MAX_PATH, L"\"%ls\" --child %llu", exe, (unsigned long long)(uintptr_t)self);
        STARTUPINFOW si = {sizeof si};
        PROCESS_INFORMATION pi;
        if (!CreateProcessW(exe, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) return 4;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return 7;
}
