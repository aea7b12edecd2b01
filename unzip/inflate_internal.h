// Pieces of the inflate decoder shared between its careful and fast symbol loops.
#pragma once

#include <cstdint>

#include "unzip/decode_table.h"
#include "unzip/engine_state.h"

namespace unzip {

extern const uint16_t LengthBase[31];
extern const uint16_t LengthExtra[31];
extern const uint16_t DistanceBase[32];
extern const uint16_t DistanceExtra[32];

// Tests switch the fast symbol loop and the stored blocks' bulk copy off to
// compare them with the careful byte-by-byte paths.
extern SETUP_THREAD_LOCAL bool InflateFastPathEnabled;

// With the fast loop on: the previous 32768 bytes of output, lying just below
// OutWindow (see InflateEntry); null with it off.
extern SETUP_THREAD_LOCAL uint8_t* InflateHistory;

// DecodeSymbolsFast's result when it stops short of the end of the block:
// the next symbol would have the careful reader refill.
// The careful loop then decodes it.
constexpr int FastPathHandBack = -1;

// Eight-byte loads must stay inside the valid bytes of InputBlock, and a
// symbol (at most 48 bits) must not need a byte past them: 16 bytes cover both.
constexpr int32_t FastPathInputMargin = 16;
// The loop's look-ahead starts up to 7 bytes past the careful reader's; with
// less than this left it would hand back before its first symbol.
constexpr int32_t FastPathEntryMargin = FastPathInputMargin + 7;
// How far the loop's writes may run past the window's end before it writes
// the window out: the longest match and the copy's whole-word overrun.
constexpr uint32_t FastPathCopyOverrun = 32;
constexpr uint32_t FastPathWindowSlack = 258 + FastPathCopyOverrun;

// Whether the fast loop can take a symbol now; the careful loop asks before
// calling it, as near a refill it would hand back at once.
inline bool FastPathHasRoom()
{
    const EngineStateRec& s = Engine();
    return s.InputLast + 1 - s.InputPos >= FastPathEntryMargin;
}

// Builds the fast loop's wider tables for a block about to be decoded with
// these tables (the fixed block's are kept from one block to the next).
void PrepareFastTables(const TableSlot* literals, const TableSlot* distances, int32_t literalBits,
                       int32_t distanceBits, bool fixedBlock);

// Decodes symbols while every one of them fits in the bytes already in
// InputBlock and in the window before its end, with the same effects on the
// engine state as the careful loop.
int DecodeSymbolsFast(const TableSlot* literals, const TableSlot* distances, int32_t literalBits,
                      int32_t distanceBits);

}  // namespace unzip
