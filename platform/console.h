// What a command-line tool needs of the system beyond the engine's subset:
// the terminal, the current folder, full paths, private scratch folders,
// files compared and replaced, Ctrl-C, standard input as bytes, and the
// sinks the engine can write to instead of a file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

bool StderrIsTerminal();
bool StdoutIsTerminal();
bool StdinIsTerminal();
// The program's text is UTF-8: a Windows console is told so for this run
// (its own code page comes back at exit). Nothing to do elsewhere.
void UseUtf8Console();
// Columns of the terminal behind stderr; 0 when unknown.
int TerminalColumns();
// The current folder; empty when it cannot be had.
std::string CurrentFolder();
// path made absolute against the current folder; empty when that fails.
std::string FullPath(const std::string& path);
// A new folder only this process uses, with its trailing separator; empty on failure.
std::string MakePrivateTempFolder();
// Removes an empty folder.
bool RemoveFolder(const std::string& path);

// Something (a file, folder or link, even a dangling one) is at path.
bool PathExists(const std::string& path);
// Both paths reach the same file (links followed).
bool SameFile(const std::string& a, const std::string& b);
// Moves from over to, replacing a file there: 0 or the system's error code.
int ReplaceByRename(const std::string& from, const std::string& to);

// Ctrl-C: after CatchInterrupt it no longer ends the process but sets a flag
// that InterruptRequested reads; on POSIX SIGTERM and SIGHUP do the same.
// RequestInterrupt sets it as Ctrl-C does.
void CatchInterrupt();
// They end the process again, as before CatchInterrupt (for work that never looks at the flag).
void ReleaseInterrupt();
bool InterruptRequested();
void RequestInterrupt();
void ClearInterrupt();
// The exit status that tells the caller what stopped the run, as a shell
// shows a process ended by the signal: 130 for Ctrl-C, 143 for SIGTERM, 129
// for SIGHUP; and the signal's name ("" for Ctrl-C).
int InterruptExitStatus();
const char* InterruptName();
// From now on a write to a pipe whose reader is gone fails with an error the
// program reports, instead of ending the process (SIGPIPE) amid its files.
void IgnoreBrokenPipe();

// Up to n bytes of standard input: the count, 0 at its end, -1 on error or
// interruption.
int32_t ReadStdin(void* buf, int32_t n);

// The system's own code of the last failed file operation, 0 after
// ClearSystemError; its words; whether it means the disk is full.
void ClearSystemError();
int LastSystemError();
std::string SystemErrorText(int code);
bool IsDiskFullError(int code);

}  // namespace platform
