// What each system's file layer gives the shared read-ahead (read_ahead.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace platform::os {

void SetIoResult(int code);
// Moves a file's own position (files opened for writing): 0 or the error code.
int Seek(FileRec& f, int64_t pos);
// Reads up to n bytes at offset, going on until n or the end of the file; the
// count read, and in error the code of a failure.
int32_t ReadAt(FileRec& f, void* buf, int32_t n, int64_t offset, int& error);
// Called by OpenForReading and CloseFile.
void StartReading(FileRec& f);
void StopReading(FileRec& f);
// CloseFile of a record that shares a held handle: true when done.
bool CloseHeld(FileRec& f);

// The size of the plain file at path (not through a link); 0 for anything
// else. Only the test builds' write quota asks.
#ifdef SETUP_FAULT_INJECTION
int64_t FileSizeAt(const char* path);
#else
inline int64_t FileSizeAt(const char*) { return 0; }
#endif
// Remembers the system's own code of a failed file operation.
void NoteSystemError(int code);

// Output files are written under a temporary name beside their path: its
// folder, then "~sz", eight hex digits of n and ".tmp". out has room for
// std::strlen(path) + kTemporaryNameChars + 1 chars.
constexpr size_t kTemporaryNameChars = 15;
inline void TemporaryNameBeside(const char* path, uint32_t n, char* out)
{
    size_t folder = 0;
    for (size_t i = 0; path[i] != '\0'; ++i)
        if (path[i] == '/' || path[i] == PathSep) folder = i + 1;
    std::memcpy(out, path, folder);
    char* p = out + folder;
    *p++ = '~';
    *p++ = 's';
    *p++ = 'z';
    for (int shift = 28; shift >= 0; shift -= 4) *p++ = "0123456789abcdef"[(n >> shift) & 15];
    std::memcpy(p, ".tmp", 5);
}
// Mixes a count and what tells this moment, process and thread apart into
// the number of a temporary name: names rarely meet, and one taken is
// skipped by the exclusive create.
inline uint32_t MixTemporaryNumber(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

}  // namespace platform::os
