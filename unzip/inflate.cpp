// Decoder of method 8 (deflate, RFC 1951): stored, fixed and dynamic blocks,
// decoded into OutWindow, which is at once the output buffer and the 32768-byte
// dictionary; it is flushed only when full, and once more at the end.
#include <atomic>
#include <cstring>
#include <new>

#include "packdefs/packdefs.h"
#include "unzip/decode_table.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "unzip/inflate_internal.h"

namespace unzip {

using namespace packdefs;

SETUP_THREAD_LOCAL(bool) InflateFastPathEnabled = true;

namespace {

// Brings CrcValue up to the first n bytes of the window, which are written
// out next; whole pieces go into the run.
void TakeWindowCrc(InflateScratch& x, uint16_t n)
{
    EngineStateRec& s = Engine();
    const uint8_t* end = s.OutWindow + n;
    size_t whole = static_cast<size_t>(end - x.CrcAt) & ~size_t(15);
    CrcRunAdd(x.Crc, x.CrcAt, whole);
    x.CrcAt += whole;
    s.CrcValue = CrcRunValue(x.Crc, x.CrcAt, static_cast<size_t>(end - x.CrcAt));
}

// Entries the fast loop is decoding in the process now.
std::atomic<int> DecodesUnderWay{0};
std::atomic<int> Processors{0};

// Whether full windows may be written behind the decoder: not in the
// launcher, which keeps to its size.
#ifdef SETUP_NO_WRITE_BEHIND
constexpr bool WritesBehind = false;
#else
constexpr bool WritesBehind = true;
#endif

// Waits for the piece going out, if any: false when it failed.
bool FinishBehind(InflateScratch& x) { return !WritesBehind || x.Behind.Finish(); }

// Whether a processor would stand idle while this entry is decoded.
bool ProcessorIdle()
{
    if (!WritesBehind) return false;
    int n = Processors.load(std::memory_order_relaxed);
    if (n == 0) {
        n = platform::ProcessorCount();
        Processors.store(n, std::memory_order_relaxed);
    }
    return DecodesUnderWay.load(std::memory_order_relaxed) < n;
}

// Writes the bytes from WriteFrom up to end here, after the piece in flight.
bool WriteHere(InflateScratch& x, uint8_t* end)
{
    if (!FinishBehind(x)) return false;
    int32_t n = static_cast<int32_t>(end - x.WriteFrom);
    if (n == 0) return true;
    const uint8_t* from = x.WriteFrom;
    x.WriteFrom = end;
    return Engine().Output->Write(from, n);
}

// Every full window out (the current one is not), however the entry ends:
// what one window at a time would have written by now.
bool SettleWrites(InflateScratch& x) { return WriteHere(x, Engine().OutWindow); }

}  // namespace

bool FlushOwnWindow(InflateScratch& x)
{
    EngineStateRec& s = Engine();
    if (!CountOutput(OutWindowSize)) return false;
    TakeWindowCrc(x, OutWindowSize);
    uint8_t* end = s.OutWindow + OutWindowSize;
    bool bufferEnd = end == x.Buffer + (1 + ScratchWindows) * OutWindowSize;
    // Full windows go out a few at a time, which saves system calls: here,
    // or while a processor would stand idle on a thread of their own
    // (nothing to gain from that where a write costs next to nothing).
    if (bufferEnd || end - x.WriteFrom >= ScratchWindows / 2 * OutWindowSize) {
        if (!ProcessorIdle() || !s.Output->WritesTakeTime() || !x.Behind.Start()) {
            if (!WriteHere(x, end)) return false;
        } else {
            // The piece before is written by the time Submit returns: the
            // windows it held may be decoded into again.
            if (!x.Behind.Submit(*s.Output, x.WriteFrom, static_cast<int32_t>(end - x.WriteFrom))) return false;
            x.HandedFrom = x.WriteFrom;
            x.HandedEnd = end;
            x.WriteFrom = end;
        }
    }
    s.OutWindow = end;
    if (bufferEnd) {
        std::memcpy(x.Buffer, end - OutWindowSize, OutWindowSize);
        x.HistoryDirty = true;
        s.OutWindow = x.Buffer + OutWindowSize;
        x.WriteFrom = s.OutWindow;
    }
    // The fast loop's copies run past the window's end: into a piece still
    // going out only once that is written.
    if (x.HandedEnd && x.HandedFrom < s.OutWindow + OutWindowSize + FastPathWindowSlack && s.OutWindow < x.HandedEnd) {
        if (!FinishBehind(x)) return false;
        x.HandedFrom = x.HandedEnd = nullptr;
    }
    s.WinPos = 0;
    x.CrcAt = s.OutWindow;
    return true;
}

// Length codes 257 to 287 and distance codes 0 to 31; the last two of each
// are never valid in a stream.
const uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,  27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,   0};
const uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
const uint16_t DistanceBase[32] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,    33,
                                   49,   65,   97,   129,  193,  257,  385,  513,   769,   1025,  1537,
                                   2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0, 0};
const uint16_t DistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 99, 99};

namespace {

const uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr int32_t LiteralLookupBits = 9;
constexpr int32_t DistanceLookupBits = 6;
constexpr int32_t FixedLiteralLookupBits = 7;
constexpr int32_t FixedDistanceLookupBits = 5;
constexpr int32_t CodeLengthLookupBits = 7;

// The lookup walk: null for a pattern without a code, or for a structure the
// builder left empty (all lengths 0), which must not be read through.
const TableSlot* LookupCode(const TableSlot* root, int32_t rootBits)
{
    if (!root) return nullptr;
    EngineStateRec& s = Engine();
    RequireBits(static_cast<uint8_t>(rootBits));
    const TableSlot* e = &root[s.BitBuf & BitMask[rootBits]];
    while (e->Tag > TagLiteral) {
        if (e->Tag == TagInvalid) return nullptr;
        ConsumeBits(e->Bits);
        uint8_t n = static_cast<uint8_t>(e->Tag - 16);
        RequireBits(n);
        e = &e->SubTable[s.BitBuf & BitMask[n]];
    }
    ConsumeBits(e->Bits);
    return e;
}

// Writes the full window out and starts the next one. x: the decoder's own
// window (the fast loop on), or null for ExtractEntry's, used round.
inline bool FlushWindow(InflateScratch* x)
{
    if (x) return FlushOwnWindow(*x);
    if (!WriteOutput(OutWindowSize)) return false;
    Engine().WinPos = 0;
    return true;
}

// Moves WinPos past one more byte, flushing the window when it is full.
inline bool AdvanceWindow(InflateScratch* x)
{
    EngineStateRec& s = Engine();
    s.WinPos = static_cast<uint16_t>(s.WinPos + 1);
    return s.WinPos != OutWindowSize || FlushWindow(x);
}

// Copies length bytes from distance back in the window, in pieces that
// cross neither end of the window.
int CopyMatch(InflateScratch* x, uint16_t length, uint16_t from)
{
    EngineStateRec& s = Engine();
    while (length > 0) {
        uint8_t* w = s.OutWindow;
        from &= 0x7FFF;
        uint16_t piece = static_cast<uint16_t>(OutWindowSize - (from > s.WinPos ? from : s.WinPos));
        if (piece > length) piece = length;
        length = static_cast<uint16_t>(length - piece);
        if (int32_t(s.WinPos) - int32_t(from) >= piece) {
            std::memcpy(w + s.WinPos, w + from, piece);
        } else {
            // Overlap: each byte is read before it is overwritten, so a short
            // distance repeats the bytes just written. A source at or after
            // the destination is the previous pass over the window, which
            // in the decoder's own window is the history just below it.
            const uint8_t* src = x && from >= s.WinPos ? w - OutWindowSize : w;
            for (uint16_t i = 0; i < piece; ++i) w[s.WinPos + i] = src[from + i];
        }
        s.WinPos = static_cast<uint16_t>(s.WinPos + piece);
        from = static_cast<uint16_t>(from + piece);
        if (s.WinPos == OutWindowSize && !FlushWindow(x)) return ExtractWriteFailed;
    }
    return ExtractOk;
}

int DecodeSymbols(InflateScratch* x, const TableSlot* literals, const TableSlot* distances, int32_t literalBits,
                  int32_t distanceBits)
{
    EngineStateRec& s = Engine();
    while (!s.AbortRequested && !s.InputExhausted) {
        if (x && FastPathHasRoom()) {
            int fast = DecodeSymbolsFast(*x, literals, distances, literalBits, distanceBits);
            if (fast != FastPathHandBack) return fast;
            if (s.AbortRequested || s.InputExhausted) break;
        }
        const TableSlot* e = LookupCode(literals, literalBits);
        if (!e) return ExtractBadArchive;
        if (e->Tag == TagLiteral) {
            s.OutWindow[s.WinPos] = static_cast<uint8_t>(e->Value);
            if (!AdvanceWindow(x)) return ExtractWriteFailed;
            continue;
        }
        if (e->Tag == TagEndOfBlock) return ExtractOk;
        uint16_t length = static_cast<uint16_t>(e->Value + ReadBits(e->Tag));
        const TableSlot* d = LookupCode(distances, distanceBits);
        if (!d) return ExtractBadArchive;
        uint16_t from = static_cast<uint16_t>(s.WinPos - d->Value - ReadBits(d->Tag));
        int r = CopyMatch(x, length, from);
        if (r != ExtractOk) return r;
    }
    return s.AbortRequested ? ExtractAborted : ExtractReadFailed;
}

int CopyStoredBlock(InflateScratch* x)
{
    EngineStateRec& s = Engine();
    ConsumeBits(s.BitCount & 7);
    uint16_t len = ReadBits(16);
    RequireBits(16);
    if (len != static_cast<uint16_t>(~s.BitBuf & 0xFFFF)) return ExtractBadArchive;
    ConsumeBits(16);

    while (len > 0 && !s.AbortRequested && !s.InputExhausted) {
        // With no bits held, the bytes of InputBlock go straight to the window;
        // refills still happen only when a byte is needed and none is left.
        if (x && s.BitCount == 0 && s.InputPos <= s.InputLast) {
            int32_t n = s.InputLast + 1 - s.InputPos;
            if (n > len) n = len;
            if (n > OutWindowSize - s.WinPos) n = OutWindowSize - s.WinPos;
            std::memcpy(s.OutWindow + s.WinPos, s.InputBlock + s.InputPos, static_cast<size_t>(n));
            s.InputPos = static_cast<int16_t>(s.InputPos + n);
            len = static_cast<uint16_t>(len - n);
            s.WinPos = static_cast<uint16_t>(s.WinPos + n);
            if (s.WinPos == OutWindowSize && !FlushWindow(x)) return ExtractWriteFailed;
            continue;
        }
        len = static_cast<uint16_t>(len - 1);
        RequireBits(8);
        s.OutWindow[s.WinPos] = static_cast<uint8_t>(s.BitBuf);
        if (!AdvanceWindow(x)) return ExtractWriteFailed;
        ConsumeBits(8);
    }
    if (s.AbortRequested) return ExtractAborted;
    return s.InputExhausted ? ExtractReadFailed : ExtractOk;
}

// Tables taken from the decoder's own memory (the heap for what does not
// fit); none with the fast loop off.
TableArena BlockArena(InflateScratch* x)
{
    return x ? TableArena{x->BlockArena, x->BlockArena + BlockArenaSlots} : TableArena{nullptr, nullptr};
}

// Decodes a block's data with its careful tables, built from the code
// lengths, and with the fast loop's tables built beside them.
int DecodeWithTables(InflateScratch* x, const TableSlot* literals, int32_t literalBits, const TableSlot* distances,
                     int32_t distanceBits, const uint16_t* lengths, uint16_t literalCount, uint16_t distanceCount,
                     const TableShape& literalShape, const TableShape& distanceShape, bool fixedBlock)
{
    if (x)
        PrepareFastTables(*x, lengths, literalCount, literalShape, literalBits, lengths + literalCount, distanceCount,
                          distanceShape, distanceBits, fixedBlock);
    return DecodeSymbols(x, literals, distances, literalBits, distanceBits);
}

// Whether every table of the chain lies in the arena's memory.
bool AllIn(const TableSlot* table, const TableSlot* begin, const TableSlot* end)
{
    for (; table; table = (table - 1)->SubTable)
        if (table < begin || table >= end) return false;
    return true;
}

// The fixed codes' tables are built once per scratch with the fast loop on
// and kept; with it off, for each block.
int DecodeFixedBlock(InflateScratch* x)
{
    uint16_t lengths[288 + 30];
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (int i = 288; i < 288 + 30; ++i) lengths[i] = 5;
    if (x && x->FixedLiterals)
        return DecodeWithTables(x, x->FixedLiterals, x->FixedLiteralBits, x->FixedDistances, x->FixedDistanceBits,
                                lengths, 288, 30, x->FixedLiteralShape, x->FixedDistanceShape, true);

    TableArena arena = x ? TableArena{x->FixedArena, x->FixedArena + FixedArenaSlots} : TableArena{nullptr, nullptr};
    TableShape literalShape, distanceShape;
    TableShape& ls = x ? x->FixedLiteralShape : literalShape;
    TableShape& ds = x ? x->FixedDistanceShape : distanceShape;
    TableSlot* literals = nullptr;
    int32_t literalBits = FixedLiteralLookupBits;
    int r = BuildDecodeTable(lengths, 288, 257, LengthBase, LengthExtra, literals, literalBits, &arena, &ls);
    if (r != TableComplete) return TableFailure(r);  // only running out of memory can happen here
    TableSlot* distances = nullptr;
    int32_t distanceBits = FixedDistanceLookupBits;
    // Incomplete is normal here: 30 codes leave two of the 32 patterns unused.
    r = BuildDecodeTable(lengths + 288, 30, 0, DistanceBase, DistanceExtra, distances, distanceBits, &arena, &ds);
    if (r > TableIncomplete) {
        FreeDecodeTable(literals);
        return TableFailure(r);
    }
    if (x && AllIn(literals, x->FixedArena, arena.End) && AllIn(distances, x->FixedArena, arena.End)) {
        x->FixedLiterals = literals;
        x->FixedDistances = distances;
        x->FixedLiteralBits = literalBits;
        x->FixedDistanceBits = distanceBits;
        return DecodeFixedBlock(x);
    }
    r = DecodeWithTables(x, literals, literalBits, distances, distanceBits, lengths, 288, 30, ls, ds, true);
    FreeDecodeTable(literals);
    FreeDecodeTable(distances);
    return r;
}

// Reads the literal/length and distance code lengths as one sequence (a
// repeat may run from one into the other) through the code-length code.
int ReadCodeLengths(InflateScratch* x, uint16_t* lengths, int32_t total)
{
    TableSlot* table = nullptr;
    int32_t bits = CodeLengthLookupBits;
    TableArena arena = BlockArena(x);
    int r = BuildDecodeTable(lengths, 19, 19, nullptr, nullptr, table, bits, &arena);
    if (r != TableComplete) {
        if (r == TableIncomplete) FreeDecodeTable(table);
        return TableFailure(r);
    }
    if (!table) return ExtractBadArchive;  // every code-length length 0

    EngineStateRec& s = Engine();
    uint16_t previous = 0;
    int32_t i = 0;
    while (i < total) {
        // The root covers the longest code, and the tag is not looked at: with
        // a single one-bit code the unused pattern decodes to that code's value.
        RequireBits(static_cast<uint8_t>(bits));
        const TableSlot& e = table[s.BitBuf & BitMask[bits]];
        ConsumeBits(e.Bits);
        uint16_t symbol = e.Value;
        if (symbol < 16) {
            lengths[i++] = symbol;
            previous = symbol;
            continue;
        }
        int32_t n;
        uint16_t fill = 0;
        if (symbol == 16) {
            n = ReadBits(2) + 3;
            fill = previous;
        } else if (symbol == 17) {
            n = ReadBits(3) + 3;
        } else {
            n = ReadBits(7) + 11;
        }
        if (i + n > total) {
            FreeDecodeTable(table);
            return ExtractBadArchive;
        }
        for (int32_t k = 0; k < n; ++k) lengths[i++] = fill;
        previous = fill;
    }
    FreeDecodeTable(table);
    return ExtractOk;
}

int DecodeDynamicBlock(InflateScratch* x)
{
    uint16_t literalCount = static_cast<uint16_t>(ReadBits(5) + 257);
    uint16_t distanceCount = static_cast<uint16_t>(ReadBits(5) + 1);
    int32_t codeLengthCount = ReadBits(4) + 4;

    uint16_t lengths[320] = {};
    for (int32_t j = 0; j < codeLengthCount; ++j) lengths[CodeLengthOrder[j]] = ReadBits(3);
    int r = ReadCodeLengths(x, lengths, literalCount + distanceCount);
    if (r != ExtractOk) return r;

    // The code-length code's table is done with: its arena space is reused.
    TableArena arena = BlockArena(x);
    TableShape literalShape, distanceShape;
    TableSlot* literals = nullptr;
    int32_t literalBits = LiteralLookupBits;
    r = BuildDecodeTable(lengths, literalCount, 257, LengthBase, LengthExtra, literals, literalBits, &arena,
                         x ? &literalShape : nullptr);
    if (r != TableComplete) {
        if (r == TableIncomplete) FreeDecodeTable(literals);
        return TableFailure(r);
    }
    // An incomplete distance code is accepted; its unused patterns fail only when met.
    TableSlot* distances = nullptr;
    int32_t distanceBits = DistanceLookupBits;
    r = BuildDecodeTable(lengths + literalCount, distanceCount, 0, DistanceBase, DistanceExtra, distances,
                         distanceBits, &arena, x ? &distanceShape : nullptr);
    if (r > TableIncomplete) {
        FreeDecodeTable(literals);
        return TableFailure(r);
    }
    r = DecodeWithTables(x, literals, literalBits, distances, distanceBits, lengths, literalCount, distanceCount,
                         literalShape, distanceShape, false);
    FreeDecodeTable(literals);
    FreeDecodeTable(distances);
    return r;
}

int DecodeNextBlock(InflateScratch* x, uint32_t& lastBlock)
{
    lastBlock = ReadBits(1);
    switch (ReadBits(2)) {
    case 0: return CopyStoredBlock(x);
    case 1: return DecodeFixedBlock(x);
    case 2: return DecodeDynamicBlock(x);
    default: return ExtractBadArchive;
    }
}

}  // namespace

namespace {

int DecodeBlocks(InflateScratch* x)
{
    EngineStateRec& s = Engine();
    uint32_t lastBlock = 0;
    do {
        int r = DecodeNextBlock(x, lastBlock);
        if (r != ExtractOk) return r;
    } while (!lastBlock);
    if (!x) return WriteOutput(s.WinPos) ? ExtractOk : ExtractWriteFailed;
    if (!CountOutput(s.WinPos)) return ExtractWriteFailed;
    TakeWindowCrc(*x, s.WinPos);
    return WriteHere(*x, s.OutWindow + s.WinPos) ? ExtractOk : ExtractWriteFailed;
}

// Scratches for the entries being decoded at one time, each made on first
// use and kept. A pool rather than one per thread: a thread's own variable
// would bring the whole thread library into the Windows programs.
constexpr int ScratchCount = 64;
std::atomic<bool> ScratchTaken[ScratchCount];
InflateScratch* Scratches[ScratchCount];

// A scratch no other entry is using, or -1 when all are taken or no memory
// is left for a new one.
int TakeScratch()
{
    for (int i = 0; i < ScratchCount; ++i) {
        if (ScratchTaken[i].load(std::memory_order_relaxed) || ScratchTaken[i].exchange(true, std::memory_order_acquire))
            continue;
        // Default-initialized, not value-initialized: the fields that need a
        // value have one, and the rest (some 300 KB, mostly output windows)
        // is left for the decoder to touch as it goes rather than all cleared
        // up front, which costs each worker's first entry a page fault per
        // page on some systems.
        if (!Scratches[i]) Scratches[i] = new (std::nothrow) InflateScratch;
        if (Scratches[i]) return i;
        ScratchTaken[i].store(false, std::memory_order_release);
        return -1;
    }
    return -1;
}

}  // namespace

int InflateEntry()
{
    EngineStateRec& s = Engine();
    ResetReader();
    s.WinPos = 0;
    // The careful loop decodes in ExtractEntry's window, which comes uncleared:
    // a distance reaching before the entry's start must find zeros.
    auto careful = [&s] {
        std::memset(s.OutWindow, 0, OutWindowSize);
        return DecodeBlocks(nullptr);
    };
    if (!InflateFastPathEnabled) return careful();
    // OutWindow points into the scratch's buffer while the entry is decoded;
    // the window ExtractEntry allocated is put back for it to release, and
    // the scratch is given back, also when a window procedure run by a
    // refill's pump throws.
    struct Borrowed {
        const int Slot = TakeScratch();
        uint8_t* const Given = Engine().OutWindow;
        ~Borrowed()
        {
            Engine().OutWindow = Given;
            if (Slot < 0) return;
            // Nothing may still be writing from the buffer or to the file.
            FinishBehind(*Scratches[Slot]);
            DecodesUnderWay.fetch_sub(1, std::memory_order_relaxed);
            ScratchTaken[Slot].store(false, std::memory_order_release);
        }
    } own;
    // Without a scratch, the careful loop decodes the entry.
    if (own.Slot < 0) return careful();
    InflateScratch& x = *Scratches[own.Slot];
    if (x.HistoryDirty) {
        std::memset(x.Buffer, 0, OutWindowSize);
        x.HistoryDirty = false;
    }
    s.OutWindow = x.Buffer + OutWindowSize;
    CrcRunBegin(x.Crc, s.CrcValue);
    x.CrcAt = s.OutWindow;
    x.WriteFrom = s.OutWindow;
    x.HandedFrom = x.HandedEnd = nullptr;
    DecodesUnderWay.fetch_add(1, std::memory_order_relaxed);
    int r = DecodeBlocks(&x);
    // Windows that were full go out also when the data fails later; one that
    // fails to ends the entry as it would have when written at once. After a
    // failed write nothing more is written.
    if (r != ExtractOk && r != ExtractWriteFailed && !SettleWrites(x)) r = ExtractWriteFailed;
    return r;
}

}  // namespace unzip
