// Entry names judged in one place: which names may be written, and where.
#pragma once

#include "packdefs/packdefs.h"
#include "platform/platform.h"

namespace extract {

// Why a name (with the native separator) must not be written, as words for
// people, or nullptr when it may. Every system refuses a ".." component;
// windowsRules adds what Windows treats specially: reserved device names
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension,
// in any case, in any component), components ending in a dot or a space,
// and the characters <>:"|?* and codes below 32.
const char* JudgeEntryName(const char* name, bool windowsRules);
constexpr bool NativeWindowsRules = platform::PathSep == '\\';
// True when a component of name (split at the separator) is exactly "..":
// such entries are never extracted.
bool HasDotDotComponent(const char* name);

// The deepest folder a walk below the destination found there and real, with
// no link on its way: names in it need no walk down to it again. A folder
// that exists stays one until it is removed, which extraction never does, and
// a link entry is never made where a folder is. For one thread.
struct KnownFolder {
    size_t Length = 0;  // 0: none
    char Path[packdefs::MaxPathChars + 1];
};

// out = destination (which ends with the separator) followed by the name
// with its leading separators dropped, so an absolute name lands below the
// destination. nullptr when the entry may be written there, else why not: a
// name JudgeEntryName refuses, a path longer than the engine takes, or a
// folder on its way below the destination that is a symbolic link (or
// reparse point), which would lead the entry out. With known, the walk starts
// below the folder it holds where the path goes through it, and known then
// holds the path's own folder when that is there.
const char* JoinEntryPath(const char* destination, const char* name, char (&out)[packdefs::MaxPathChars + 1],
                          KnownFolder* known = nullptr);

}  // namespace extract
