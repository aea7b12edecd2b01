// Entry names judged in one place: which names may be written, and where.
#pragma once

#include "packdefs/packdefs.h"
#include "platform/platform.h"

namespace unzipall {

// Why a name (with the native separator) must not be written, as words for
// people, or nullptr when it may. Every system refuses a ".." component;
// windowsRules adds what Windows treats specially: reserved device names
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension,
// in any case, in any component), components ending in a dot or a space,
// and the characters <>:"|?* and codes below 32.
const char* JudgeEntryName(const char* name, bool windowsRules);
constexpr bool NativeWindowsRules = platform::PathSep == '\\';

// out = destination (which ends with the separator) followed by the name
// with its leading separators dropped, so an absolute name lands below the
// destination. nullptr when the entry may be written there, else why not: a
// name JudgeEntryName refuses, a path longer than the engine takes, or a
// folder on its way below the destination that is a symbolic link (or
// reparse point), which would lead the entry out.
const char* JoinEntryPath(const char* destination, const char* name, char (&out)[packdefs::MaxPathChars + 1]);

}  // namespace unzipall
