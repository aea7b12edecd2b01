/* The demo package's "Setup.exe": a stand-in installer that only shows it was
   started. It writes "setup-started.txt", holding the folder it was started
   in, beside itself. It shows a box only when SETUP_DEMO_SHOW_BOX is set, so
   that automated runs never wait for a click. A Windows program of its own,
   built by the same cross compiler as the launcher. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void)
{
    char self[MAX_PATH * 4];
    char folder[MAX_PATH * 4];
    char marker[MAX_PATH * 4 + 32];
    DWORD n = GetModuleFileNameA(NULL, self, sizeof self);
    DWORD m = GetCurrentDirectoryA(sizeof folder, folder);
    char* cut;
    FILE* out;
    if (n == 0 || n >= sizeof self || m == 0 || m >= sizeof folder) return 2;
    cut = strrchr(self, '\\');
    if (cut) cut[1] = '\0';
    else self[0] = '\0';
    snprintf(marker, sizeof marker, "%ssetup-started.txt", self);
    out = fopen(marker, "wb");
    if (!out) return 3;
    fprintf(out, "%s\r\n", folder);
    fclose(out);
    if (getenv("SETUP_DEMO_SHOW_BOX"))
        MessageBoxA(NULL, folder, "Glimmerwick demo installer started in", MB_OK | MB_ICONINFORMATION);
    return 0;
}
