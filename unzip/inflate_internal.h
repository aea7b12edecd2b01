// Pieces of the inflate decoder shared between its careful and fast symbol loops.
#pragma once

#include <cstdint>

#include "platform/threads.h"
#include "unzip/crc32_run.h"
#include "unzip/decode_table.h"
#include "unzip/engine_state.h"

namespace unzip {

extern const uint16_t LengthBase[31];
extern const uint16_t LengthExtra[31];
extern const uint16_t DistanceBase[32];
extern const uint16_t DistanceExtra[32];

// Tests switch the fast symbol loop and the stored blocks' bulk copy off to
// compare them with the careful byte-by-byte paths.
extern SETUP_THREAD_LOCAL(bool) InflateFastPathEnabled;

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
// the window out: a pass that starts before the end decodes up to two
// literals and the longest match, and the copy may overrun in whole words.
constexpr uint32_t FastPathCopyOverrun = 64;
constexpr uint32_t FastPathWindowSlack = 2 + 258 + FastPathCopyOverrun;

// Entry of the fast loop's one-level tables, in one word so that the tables
// stay small: bits 0-7 the bits the symbol takes (code and extra bits; 0:
// walk the block's own tables), 8-13 the code's bits, 16-30 the value (the
// byte, or the base of a length or distance), bit 31 set for a literal.
using WideEntry = uint32_t;

constexpr uint32_t WideLiteralBits = 11;
constexpr uint32_t WideDistanceBits = 8;
constexpr uint32_t WideDistanceStart = 1u << WideLiteralBits;

// Output windows the decoder's own buffer holds after the history: the window
// moves on through them as it is written out, and only at the buffer's end is
// the last window copied down to become the history again.
constexpr int32_t ScratchWindows = 8;

// Room for the careful tables of one dynamic block (the heap takes what does
// not fit), and for the fixed block's, which are kept.
constexpr int32_t BlockArenaSlots = 4096;
constexpr int32_t FixedArenaSlots = 1024;

// The decoder's working memory with the fast loop on. Each entry being
// decoded has one of its own (entries may be decoded on several threads at
// once), taken when the entry starts and handed down from there; it is kept
// for later entries, which reuse its fixed-code tables and clean history.
struct InflateScratch {
    // [32768 bytes of history][ScratchWindows windows][the copy's slack]:
    // matches read history at plain negative offsets, zeros at an entry's
    // start, and word copies may run past a match's end.
    uint8_t Buffer[(1 + ScratchWindows) * OutWindowSize + FastPathWindowSlack];
    // The history part holds bytes of an earlier entry (or, in a new
    // scratch, whatever the memory held): cleared before the entry.
    bool HistoryDirty = true;

    // The CRC of the entry's output so far: the run covers everything
    // before CrcAt, a point in the current window. A window's bytes are all
    // added before it is written out (CrcValue is then brought up to date),
    // the fast loop adds pieces as it goes.
    CrcRun Crc;
    const uint8_t* CrcAt;

    // Full windows from WriteFrom on are not written yet. They go out half
    // the buffer at a time (and all at its end): on a thread of their own
    // while a processor would stand idle (the entry's end waits for them),
    // otherwise here.
    uint8_t* WriteFrom;
    platform::WriteBehind Behind;
    // The piece handed to it last (empty: none), which may still be going out.
    const uint8_t* HandedFrom;
    const uint8_t* HandedEnd;

    // The literal/length table, then the distance table: the loop reaches
    // both from one base.
    WideEntry Wide[(1u << WideLiteralBits) + (1u << WideDistanceBits)];
    // Per entry: bits the careful walk looks ahead past the symbol's own,
    // needed only where the loop stops.
    uint8_t WideSurplus[(1u << WideLiteralBits) + (1u << WideDistanceBits)];
    bool WideReady = false;      // built for the current block
    bool WideHoldFixed = false;  // they are the fixed block's, which never change

    TableSlot BlockArena[BlockArenaSlots];
    TableSlot FixedArena[FixedArenaSlots];
    TableSlot* FixedLiterals = nullptr;  // null until first needed
    TableSlot* FixedDistances = nullptr;
    int32_t FixedLiteralBits;
    int32_t FixedDistanceBits;
    TableShape FixedLiteralShape;
    TableShape FixedDistanceShape;
};

// Whether the fast loop can take a symbol now; the careful loop asks before
// calling it, as near a refill it would hand back at once.
inline bool FastPathHasRoom()
{
    const EngineStateRec& s = Engine();
    return s.InputLast + 1 - s.InputPos >= FastPathEntryMargin;
}

// Builds the fast loop's wider tables for a block about to be decoded with
// the careful tables built from these code lengths, whose walks the shapes
// describe (the fixed block's are kept from one block to the next).
void PrepareFastTables(InflateScratch& x, const uint16_t* literalLengths, uint16_t literalCount,
                       const TableShape& literalShape, int32_t literalBits, const uint16_t* distanceLengths,
                       uint16_t distanceCount, const TableShape& distanceShape, int32_t distanceBits, bool fixedBlock);

// Writes the full window out, with its CRC, and moves OutWindow on to the
// next one; the bytes just written become the history below it.
bool FlushOwnWindow(InflateScratch& x);

// Decodes symbols while every one of them fits in the bytes already in
// InputBlock, with the same effects on the engine state as the careful loop.
int DecodeSymbolsFast(InflateScratch& x, const TableSlot* literals, const TableSlot* distances, int32_t literalBits,
                      int32_t distanceBits);
// The loop DecodeSymbolsFast runs: "plain" (any processor), "bmi2", or
// "bmi2-pieces" (BMI2 with the CRC folded in the loop).
const char* FastLoopName();

}  // namespace unzip
