// The running program's own string resources, for texts that a publisher
// may put into a packed Setup program (setupzip pack --caption/--text).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The string resource id of the running program, as UTF-8 and terminated,
// into buffer; false (and empty text) when there is none, it is empty or it
// does not fit. POSIX programs carry no string resources: always false.
bool LoadOwnString(uint32_t id, char* buffer, size_t size);

// One part of a path (UTF-8, length bytes) as the system's file names compare:
// on Windows its UTF-16 in the system's own upper case (CharUpperBuffW), so
// that two names its file systems take for one file ("Ä.txt", "ä.txt") come
// out alike; elsewhere its bytes as they are, since file systems there tell
// case apart. Writes up to room units to out and returns how many, 0 when
// the part does not fit or does not convert.
size_t FoldName(const char* part, size_t length, uint16_t* out, size_t room);
// Whether FoldName changes anything: false where it gives the bytes as they are.
#ifdef _WIN32
constexpr bool NamesFoldCase = true;
#else
constexpr bool NamesFoldCase = false;
#endif

}  // namespace platform
