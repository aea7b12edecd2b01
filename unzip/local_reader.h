// The bit reader's fields held in locals through a decoder's hot loop. The
// loop keeps them in registers, where the engine-wide record would be read
// and written again at every byte store (a byte pointer may point anywhere).
// They go back to the engine's record before every refill, and the decoder puts them
// back before anything else can look: a write, a return.
#pragma once

#include <cstdint>

#include "unzip/engine_state.h"

namespace unzip {

struct LocalReader {
    uint32_t BitBuf;
    uint32_t BitCount;
    int32_t InputPos;
    int32_t InputLast;
    // The thread's InputBlock, found once: on Windows every reach of a
    // thread-local record is a function call.
    const uint8_t* Input;
};

inline LocalReader LoadReader()
{
    const EngineStateRec& s = Engine();
    return LocalReader{s.BitBuf, s.BitCount, s.InputPos, s.InputLast, s.InputBlock};
}

inline void StoreReader(const LocalReader& r)
{
    EngineStateRec& s = Engine();
    s.BitBuf = r.BitBuf;
    s.BitCount = static_cast<uint8_t>(r.BitCount);
    s.InputPos = static_cast<int16_t>(r.InputPos);
    s.InputLast = r.InputLast;
}

// Makes r.BitCount >= n (n <= 25) by appending whole bytes, one at a time, as
// RequireBits does; so the refills come at the same bytes. sync() puts the
// caller's own local fields back into the record before a refill, and
// resume() takes up what the refill may have changed (the abort and
// exhausted flags).
template <class Sync, class Resume>
inline void RequireLocal(LocalReader& r, uint32_t n, Sync&& sync, Resume&& resume)
{
    while (r.BitCount < n) {
        if (__builtin_expect(r.InputPos > r.InputLast, 0)) {
            StoreReader(r);
            sync();
            FillInput();
            r = LoadReader();
            resume();
        }
        r.BitBuf |= static_cast<uint32_t>(r.Input[r.InputPos]) << r.BitCount;
        r.InputPos += 1;
        r.BitCount += 8;
    }
}

// Drops n bits (n < 32).
inline void ConsumeLocal(LocalReader& r, uint32_t n)
{
    r.BitBuf >>= n;
    r.BitCount -= n;
}

}  // namespace unzip
