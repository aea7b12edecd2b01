// The LZMA decoder apart from the engine's files: the same decoding over an
// input and an output the caller supplies, for the fuzzer and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/threads.h"

namespace unzip {

// Where LzmaDecode takes its input and puts its output. The input is Next..End,
// followed by at least LzmaInputPadding readable bytes (their values do not
// matter); Last says no more comes after End. Refill is called when fewer than
// LzmaInputPadding bytes are left and Last is false: it must move Next..End
// to a buffer of its own if it needs to, append what follows and set the
// three fields again (and Last at the end); it returns an engine result code,
// ExtractOk to go on. Flush gets the decoded bytes in order, in pieces.
struct LzmaIo {
    const uint8_t* Next;
    const uint8_t* End;
    bool Last;
    int (*Refill)(LzmaIo& io);
    int (*Flush)(LzmaIo& io, const uint8_t* data, size_t n);
    void* Context;
};

constexpr size_t LzmaInputPadding = 64;

// Tests: the most one entry may allocate on this thread; beyond it the
// decoder fails as when memory has run out (0: no limit).
extern SETUP_THREAD_LOCAL(size_t) LzmaMemoryLimit;

// Decodes one ZIP LZMA entry's data (the version and properties before the
// stream included). unpackedSize < 0: not known, the end marker ends the
// stream. endMarker: general purpose bit 1, the stream ends with the marker.
// Returns ExtractOk, ExtractBadArchive, ExtractNoMemory, or what Refill or
// Flush returned.
int LzmaDecode(LzmaIo& io, int64_t unpackedSize, bool endMarker);

}  // namespace unzip
