// What the launcher needs from the operating system beyond the engine's
// subset: the temporary folder, its own module and resources, the question
// box, starting another program, and the last-chance error box. On Windows
// these are thin calls of the real API; on POSIX they are our own stand-ins
// (the question on the terminal, the package embedded by the linker).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

using ModuleHandle = uintptr_t;    // 0: none
using ResourceHandle = uintptr_t;  // 0: not found

constexpr uint32_t MbOk = 0x00;
constexpr uint32_t MbYesNo = 0x04;
constexpr uint32_t MbIconStop = 0x10;
constexpr uint32_t MbIconQuestion = 0x20;
constexpr int IdOk = 1;
constexpr int IdYes = 6;
constexpr int IdNo = 7;
constexpr int SwShowNormal = 1;

// Limits where DLLs may be loaded from to the system folder, so that a DLL
// planted beside the program (say, in a Downloads folder) is never loaded.
// Does nothing where the system has no such search (POSIX).
void RestrictDllSearch();

// Like GetTempPathA: writes the temporary folder, with its trailing separator
// and a terminating zero, and returns its length; when the buffer is too
// small, writes nothing and returns the size needed (zero included); 0 on
// failure. On POSIX the folder is the user's own: TMPDIR when it is set,
// otherwise PrivateTempFolder("/tmp"); raises RuntimeError when that folder
// is not safe to use.
uint32_t GetTempPath(uint32_t bufferLength, char* buffer);

// The running program's own full path (GetModuleFileNameA of the process's
// module) into buffer, terminated; its length, or 0 (and empty text) on
// failure or when it does not fit.
uint32_t GetModuleFileName(char* buffer, uint32_t size);
ModuleHandle GetModuleHandle(const char* moduleName);

// A resource with a string type and an integer identifier. Module 0 is the
// running program. A null resource loads as null and has size 0.
ResourceHandle FindResource(ModuleHandle module, int id, const char* type);
const void* LoadResource(ModuleHandle module, ResourceHandle resource);
uint32_t SizeofResource(ModuleHandle module, ResourceHandle resource);

// Like MessageBoxA: IdYes/IdNo for MbYesNo, IdOk otherwise. On POSIX the box
// is asked on the terminal: the caption, the text (each carriage return shown
// as a line break), and for MbYesNo a y/n answer read from standard input.
int MessageBox(Hwnd owner, const char* text, const char* caption, uint32_t style);

// Like ShellExecuteA: starts file (relative names are taken from folder),
// with folder as its working folder, and does not wait for it. The outcome is
// not reported. On POSIX a Windows program (it starts with "MZ") runs through
// wine when wine is installed, a script through /bin/sh; what cannot be
// started gets one line on stderr.
void ShellExecute(Hwnd owner, const char* verb, const char* file, const char* parameters, const char* folder,
                  int show);

// The last-chance handler's box: a stop icon, an OK button, the given title.
// On POSIX one line on stderr.
void ShowErrorBox(const char* text, const char* title);

#ifndef _WIN32
// A folder below base that only this user can reach: base/setup-<uid>/,
// created with mode 0700 when missing. Raises RuntimeError when it is a
// symbolic link, not a folder, not owned by the user, or reachable by group or
// others, since another user could then plant the program that gets started.
std::string PrivateTempFolder(const std::string& base);

// The terminal question's answer: "y" or "yes" in any case, surrounding
// blanks ignored.
bool IsYesAnswer(const std::string& line);
#endif

}  // namespace platform
