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
constexpr uint32_t MbIconError = MbIconStop;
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
// failure. On POSIX the folder is TMPDIR, made absolute against the current
// folder, or /tmp/ when TMPDIR is unset or empty.
uint32_t GetTempPath(uint32_t bufferLength, char* buffer);

// Makes a new folder below parent (which ends with the separator) under a
// random name, by a call that fails when the name is taken, so that the
// folder is this caller's alone; tries other names while they are taken.
// Writes its path with the trailing separator into folder; 0 or the error
// code (ErrorFilenameTooLong when the path does not fit size). On POSIX the
// folder has mode 0700 (mkdtemp).
int MakeUniqueFolder(const char* parent, char* folder, uint32_t size);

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
// as a line break), and for MbYesNo a y/n answer read from standard input;
// a box with MbIconError goes to standard error.
int MessageBox(Hwnd owner, const char* text, const char* caption, uint32_t style);

// Like ShellExecuteA: starts file (relative names are taken from folder),
// with folder as its working folder, and does not wait for it. 0 when it was
// started, otherwise the error code: ErrorFileNotFound, ErrorAccessDenied,
// ErrorBadExeFormat for what this system cannot run, or another system error.
// On POSIX a Windows program (it starts with "MZ") runs through wine when
// wine is installed, a script through /bin/sh, and parameters are split into
// arguments as the program's CommandLineToArgvW would on Windows.
int ShellExecute(Hwnd owner, const char* verb, const char* file, const char* parameters, const char* folder,
                 int show);
constexpr int ErrorBadExeFormat = 193;

// The program's own arguments after its name, as UTF-8: CommandLineToArgvW's
// reading of the command line on Windows, the arguments as given on POSIX.
// The array lives as long as the program; their number into count.
const char* const* GetArguments(int& count);
// The same arguments as one command line tail, to hand on to another
// program: on Windows the rest of the command line exactly as it was given;
// on POSIX the arguments quoted under CommandLineToArgvW's rules.
const char* GetArgumentLine();

// Starts file with parameters (a command line tail under CommandLineToArgvW's
// rules) in folder as ShellExecute does, so that Windows may still ask to
// elevate it, and waits until it has ended and so have the processes it
// started, where the system lets them be followed (a job object on Windows;
// on POSIX every descendant, whose subreaper the caller becomes). Its exit
// code into exitCode. 0 when it ran, otherwise the error as ShellExecute's;
// ErrorCancelled when the user declined to let it run.
int RunAndWait(const char* file, const char* parameters, const char* folder, uint32_t& exitCode);
constexpr int ErrorCancelled = 1223;

// What RemoveRunFolder left behind.
enum class FolderRemoval {
    Removed,    // nothing is left
    AtRestart,  // what is still in use is deleted when Windows next starts
    Left,       // something could not be deleted, nor marked for the next start
};

// Deletes folder (with or without its trailing separator) and everything in
// it. Links and junctions inside are deleted themselves, never followed;
// read-only files are deleted too. On Windows what is still in use is marked
// for deletion at the next start (MoveFileEx, which needs administrator
// rights; otherwise it is Left).
FolderRemoval RemoveRunFolder(const char* folder);

// The window an unpack shows: the caption as its title, a bar, a line of
// text (the file at hand) and a Cancel button, centred on the screen and
// shown at once. Every WM_COMMAND it gets goes on to proc: Cancel's (and
// Escape's, and closing the window's) as WM_COMMAND with IdCancel, and any
// sent to it (the engine's notifications). Its messages come through the
// thread's queue, as dialog messages (IsDialogMessage) of the window. 0 when
// it cannot be made. On POSIX a window of the message layer that draws a
// line on standard output when that is a terminal.
constexpr int IdCancel = 2;
Hwnd OpenProgressWindow(const char* caption, WindowProc proc, void* context);
// The bar at permille (0 to 1000) and the text (null: as it was).
void ShowProgress(Hwnd window, uint32_t permille, const char* text);
void CloseProgressWindow(Hwnd window);

// The last-chance handler's box: a stop icon, an OK button, the given title.
// On POSIX one line on stderr.
void ShowErrorBox(const char* text, const char* title);

#ifndef _WIN32
// The terminal question's answer: "y" or "yes" in any case, surrounding
// blanks ignored.
bool IsYesAnswer(const std::string& line);
// The arguments as a command line tail that CommandLineToArgvW reads back as
// them: each quoted where it needs it, one blank between.
std::string QuoteArguments(const char* const* args, int count);
#endif

}  // namespace platform
