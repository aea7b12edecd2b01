// Decoder of method 14 (LZMA). The ZIP format puts a 2-byte version and the
// 2-byte size of the properties (5) before them; the properties are the
// lc/lp/pb byte and the 32-bit dictionary size, and the range-coded stream
// follows. General purpose bit 1 says an end marker ends the stream;
// otherwise the uncompressed size does.
//
// The decoded bytes go into a dictionary as large as the entry needs (the
// whole entry when it is smaller than the properties' dictionary), used
// round; it is written out, with its CRC, each time it fills and at the end.
#include "unzip/lzma.h"

#include <cstring>
#include <new>

#include "packdefs/packdefs.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "platform/threads.h"

namespace unzip {

using namespace packdefs;

SETUP_THREAD_LOCAL(size_t) LzmaMemoryLimit = 0;

namespace {

constexpr uint32_t kTop = 1u << 24;  // the range is renormalised below this
constexpr int kModelBits = 11;
constexpr uint32_t kModelTotal = 1u << kModelBits;
constexpr int kMoveBits = 5;
constexpr uint32_t kMinDictionary = 1u << 12;  // smaller sizes in the properties count as this
// No entry the engine takes is larger (its sizes are signed 32-bit), so no
// distance reaches farther: a larger dictionary in the properties is not
// allocated in full.
constexpr uint32_t kMaxDictionary = 1u << 31;
constexpr uint32_t kEndMarker = 0xFFFFFFFFu;   // the distance that marks the end

// The probabilities, one array: the offsets of the models in it.
constexpr uint32_t kStates = 12;
constexpr uint32_t kPosStatesMax = 16;
constexpr uint32_t kIsMatch = 0;
constexpr uint32_t kIsRep = kIsMatch + kStates * kPosStatesMax;
constexpr uint32_t kIsRepG0 = kIsRep + kStates;
constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;
constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;
constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;
constexpr uint32_t kPosSlot = kIsRep0Long + kStates * kPosStatesMax;  // 4 length classes of 64
constexpr uint32_t kEndPosModel = 14;                                 // slots below this use SpecPos
constexpr uint32_t kFullDistances = 128;
constexpr uint32_t kSpecPos = kPosSlot + 4 * 64;
constexpr uint32_t kAlign = kSpecPos + 1 + kFullDistances - kEndPosModel;
// A length coder: two choices, then 8 low and 8 middle lengths per position
// state and 256 high ones.
constexpr uint32_t kLenChoice = 0;
constexpr uint32_t kLenChoice2 = 1;
constexpr uint32_t kLenLow = 2;
constexpr uint32_t kLenMid = kLenLow + kPosStatesMax * 8;
constexpr uint32_t kLenHigh = kLenMid + kPosStatesMax * 8;
constexpr uint32_t kLenCoderSize = kLenHigh + 256;
constexpr uint32_t kLenCoder = kAlign + 16;
constexpr uint32_t kRepLenCoder = kLenCoder + kLenCoderSize;
constexpr uint32_t kLiterals = kRepLenCoder + kLenCoderSize;  // 0x300 per literal context

// How far a symbol may read: one byte per bit at most (the longest, a match
// with the farthest distances, has 48 bits) and the last normalisation.
constexpr uint32_t kSymbolBytes = 49;
static_assert(kSymbolBytes <= LzmaInputPadding, "a symbol begun before the padding ends inside it");

// A match copy may write this far past its end in whole words; the
// dictionary's round is longer than the largest distance by as much, so
// those bytes are never history a match may still reach.
constexpr uint32_t kCopyOverrun = 32;

#define LZMA_INLINE inline __attribute__((always_inline))

struct RangeDecoder {
    uint32_t Range;
    uint32_t Code;
    const uint8_t* In;
};

LZMA_INLINE void Normalize(RangeDecoder& rc)
{
    if (rc.Range < kTop) {
        rc.Range <<= 8;
        rc.Code = (rc.Code << 8) | *rc.In++;
    }
}

LZMA_INLINE uint32_t DecodeBit(RangeDecoder& rc, uint16_t* p)
{
    Normalize(rc);
    uint32_t v = *p;
    uint32_t bound = (rc.Range >> kModelBits) * v;
    if (rc.Code < bound) {
        rc.Range = bound;
        *p = static_cast<uint16_t>(v + ((kModelTotal - v) >> kMoveBits));
        return 0;
    }
    rc.Range -= bound;
    rc.Code -= bound;
    *p = static_cast<uint16_t>(v - (v >> kMoveBits));
    return 1;
}

// A bit-tree symbol of Bits bits, most significant first.
template <int Bits>
LZMA_INLINE uint32_t DecodeTree(RangeDecoder& rc, uint16_t* probs)
{
    uint32_t m = 1;
    for (int i = 0; i < Bits; ++i) m = (m << 1) | DecodeBit(rc, probs + m);
    return m - (1u << Bits);
}

// A bit-tree symbol of n bits, least significant first.
LZMA_INLINE uint32_t DecodeReverse(RangeDecoder& rc, uint16_t* probs, uint32_t n)
{
    uint32_t m = 1, symbol = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bit = DecodeBit(rc, probs + m);
        m = (m << 1) | bit;
        symbol |= bit << i;
    }
    return symbol;
}

// A match length less 2 (0 to 271).
LZMA_INLINE uint32_t DecodeLength(RangeDecoder& rc, uint16_t* coder, uint32_t posState)
{
    if (!DecodeBit(rc, coder + kLenChoice)) return DecodeTree<3>(rc, coder + kLenLow + posState * 8);
    if (!DecodeBit(rc, coder + kLenChoice2)) return 8 + DecodeTree<3>(rc, coder + kLenMid + posState * 8);
    return 16 + DecodeTree<8>(rc, coder + kLenHigh);
}

// A match distance less 1, or kEndMarker. len: the match length less 2.
LZMA_INLINE uint32_t DecodeDistance(RangeDecoder& rc, uint16_t* probs, uint32_t len)
{
    uint32_t slot = DecodeTree<6>(rc, probs + kPosSlot + (len < 3 ? len : 3) * 64);
    if (slot < 4) return slot;
    uint32_t directBits = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << directBits;
    if (slot < kEndPosModel) return dist + DecodeReverse(rc, probs + kSpecPos + dist - slot, directBits);
    // The middle bits at even odds, the low four through the align model.
    for (uint32_t i = directBits - 4; i > 0; --i) {
        Normalize(rc);
        rc.Range >>= 1;
        uint32_t take = rc.Code >= rc.Range;
        rc.Code -= rc.Range & (0u - take);
        dist += take << (i + 3);
    }
    return dist + DecodeReverse(rc, probs + kAlign, 4);
}

// The state after a literal, a match, a repeated match and a short repeat.
LZMA_INLINE uint32_t AfterLiteral(uint32_t state) { return state < 4 ? 0 : state < 10 ? state - 3 : state - 6; }
LZMA_INLINE uint32_t AfterMatch(uint32_t state) { return state < 7 ? 7 : 10; }
LZMA_INLINE uint32_t AfterRep(uint32_t state) { return state < 7 ? 8 : 11; }
LZMA_INLINE uint32_t AfterShortRep(uint32_t state) { return state < 7 ? 9 : 11; }

// Copies n bytes from dist back (dist >= 1, within the round) to pos; the
// copy stays before Round but may write kCopyOverrun bytes past its end.
// Copies n bytes a word at a time, from s at least 8 bytes away from d: each
// word is read before the words it overlaps are written.
LZMA_INLINE void CopyWords(uint8_t* d, const uint8_t* s, uint32_t n)
{
    for (uint32_t i = 0; i < n; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, 8);
        std::memcpy(d + i, &w, 8);
    }
}

LZMA_INLINE void CopyMatch(uint8_t* dic, uint32_t round, uint32_t pos, uint32_t dist, uint32_t n)
{
    uint8_t* d = dic + pos;
    if (pos >= dist) {
        const uint8_t* s = d - dist;
        if (dist >= 8) {
            CopyWords(d, s, n);
        } else if (dist == 1) {
            std::memset(d, *s, n);
        } else {
            for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
        }
        return;
    }
    // The source lies in the previous round, after pos (by more than the
    // overrun: the round is longer than any distance by as much).
    uint32_t from = pos + round - dist;
    if (from + n <= round) {
        CopyWords(d, dic + from, n);
        return;
    }
    // It runs over the round's end into its start.
    uint32_t first = round - from;
    std::memmove(d, dic + from, first);
    for (uint32_t i = first; i < n; ++i) d[i] = dic[i - first];
}

enum RunEnd { RunOn, RunMarker, RunBad };

// The decoder's state between runs of its loop.
struct LzmaState {
    uint16_t* Probs;
    uint8_t* Dic;
    uint32_t Round;       // Dic is used round, this long (plus the copy's overrun)
    uint32_t DictSize;    // distances beyond it are damage
    uint32_t Lc, LpMask, PbMask;
    uint32_t Pos;         // next byte of Dic to decode
    uint32_t Flushed;     // Dic[Flushed..Pos) not yet written out
    uint32_t RoundStart;  // bytes decoded before Dic[0] of this round
    uint32_t State, Rep0, Rep1, Rep2, Rep3;
    uint32_t Pending;     // of a match cut short at the end of a run
    RangeDecoder Rc;
};

// Decodes symbols until Pos reaches limit (<= Round), the input reaches safe
// (no symbol starts after it), or the end marker. markerOnly: the next
// symbol must be the marker.
RunEnd Run(LzmaState& z, uint32_t limit, const uint8_t* safe, bool markerOnly)
{
    RangeDecoder rc = z.Rc;
    uint8_t* const dic = z.Dic;
    uint16_t* const probs = z.Probs;
    const uint32_t round = z.Round, lc = z.Lc, lpMask = z.LpMask, pbMask = z.PbMask;
    uint32_t pos = z.Pos, state = z.State;
    uint32_t rep0 = z.Rep0, rep1 = z.Rep1, rep2 = z.Rep2, rep3 = z.Rep3;
    RunEnd end = RunOn;

    if (z.Pending) {
        uint32_t n = z.Pending < limit - pos ? z.Pending : limit - pos;
        CopyMatch(dic, round, pos, rep0 + 1, n);
        pos += n;
        z.Pending -= n;
    }
    // Round is a multiple of 16, so Pos gives the position's low bits.
    while (pos < limit && rc.In <= safe) {
        uint32_t posState = pos & pbMask;
        if (!DecodeBit(rc, probs + kIsMatch + state * kPosStatesMax + posState)) {
            if (markerOnly) {
                end = RunBad;
                break;
            }
            uint32_t prev = dic[int32_t(pos) - 1];  // Dic[-1]: the last byte of the round before
            uint16_t* lit = probs + kLiterals + 0x300 * (((pos & lpMask) << lc) + (prev >> (8 - lc)));
            uint32_t symbol = 1;
            if (state < 7) {
                for (int i = 0; i < 8; ++i) symbol = (symbol << 1) | DecodeBit(rc, lit + symbol);
            } else {
                // Beside the byte at the last distance: while the bits agree
                // with its bits, each is coded in the model of that bit.
                uint32_t match = dic[pos > rep0 ? pos - rep0 - 1 : pos + round - rep0 - 1];
                uint32_t agree = 0x100;  // 0 once a bit disagreed
                do {
                    match <<= 1;
                    uint32_t matchBit = match & agree;
                    uint32_t bit = DecodeBit(rc, lit + agree + matchBit + symbol);
                    symbol = (symbol << 1) | bit;
                    agree &= bit ? matchBit : ~matchBit;
                } while (symbol < 0x100);
            }
            dic[pos++] = static_cast<uint8_t>(symbol);
            state = AfterLiteral(state);
            continue;
        }
        uint32_t len;
        if (DecodeBit(rc, probs + kIsRep + state)) {
            if (markerOnly || (pos == 0 && z.RoundStart == 0)) {
                end = RunBad;  // a repeat with nothing before it
                break;
            }
            if (!DecodeBit(rc, probs + kIsRepG0 + state)) {
                if (!DecodeBit(rc, probs + kIsRep0Long + state * kPosStatesMax + posState)) {
                    dic[pos] = dic[pos > rep0 ? pos - rep0 - 1 : pos + round - rep0 - 1];
                    ++pos;
                    state = AfterShortRep(state);
                    continue;
                }
            } else {
                uint32_t dist;
                if (!DecodeBit(rc, probs + kIsRepG1 + state)) {
                    dist = rep1;
                } else {
                    if (!DecodeBit(rc, probs + kIsRepG2 + state)) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            len = DecodeLength(rc, probs + kRepLenCoder, posState);
            state = AfterRep(state);
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            len = DecodeLength(rc, probs + kLenCoder, posState);
            state = AfterMatch(state);
            rep0 = DecodeDistance(rc, probs, len);
            if (rep0 == kEndMarker) {
                end = RunMarker;
                break;
            }
            uint32_t decoded = z.RoundStart + pos;
            if (markerOnly || rep0 >= (decoded < z.DictSize ? decoded : z.DictSize)) {
                end = RunBad;
                break;
            }
        }
        len += 2;
        uint32_t n = len < limit - pos ? len : limit - pos;
        CopyMatch(dic, round, pos, rep0 + 1, n);
        pos += n;
        z.Pending = len - n;
    }
    z.Rc = rc;
    z.Pos = pos;
    z.State = state;
    z.Rep0 = rep0;
    z.Rep1 = rep1;
    z.Rep2 = rep2;
    z.Rep3 = rep3;
    return end;
}

// Writes Dic[Flushed..Pos) out.
int FlushDictionary(LzmaIo& io, LzmaState& z)
{
    int r = z.Pos > z.Flushed ? io.Flush(io, z.Dic + z.Flushed, z.Pos - z.Flushed) : ExtractOk;
    z.Flushed = z.Pos;
    return r;
}

// One byte of the header, refilling as needed; false at the input's end.
bool HeaderByte(LzmaIo& io, uint8_t& b, int& r)
{
    if (io.Next == io.End && !io.Last) r = io.Refill(io);
    if (r != ExtractOk || io.Next == io.End) return false;
    b = *io.Next++;
    return true;
}

// The stream's last normalisation, and whether it ends where it should: the
// code 0 and no byte read beyond the input.
bool FinishedCleanly(LzmaIo& io, LzmaState& z)
{
    Normalize(z.Rc);
    io.Next = z.Rc.In;
    return z.Rc.Code == 0 && io.Next <= io.End;
}

struct Memory {
    uint16_t* Probs = nullptr;
    uint8_t* Dic = nullptr;
    ~Memory()
    {
        delete[] Probs;
        delete[] Dic;
    }
};

}  // namespace

int LzmaDecode(LzmaIo& io, int64_t unpackedSize, bool endMarker)
{
    uint8_t header[9];
    int r = ExtractOk;
    for (uint8_t& b : header)
        if (!HeaderByte(io, b, r)) return r != ExtractOk ? r : ExtractBadArchive;
    // header[0..1]: the encoder's version, of no concern here.
    if (header[2] != 5 || header[3] != 0 || header[4] >= 9 * 5 * 5) return ExtractBadArchive;
    uint32_t lc = header[4] % 9, lp = header[4] / 9 % 5, pb = header[4] / 45;
    uint32_t dictSize = header[5] | header[6] << 8 | header[7] << 16 | uint32_t(header[8]) << 24;
    if (dictSize < kMinDictionary) dictSize = kMinDictionary;

    // The round: the dictionary, or the whole entry when that is smaller,
    // rounded up to 16 bytes, and room for the copies' overrun.
    bool sizeKnown = unpackedSize >= 0;
    uint64_t need = sizeKnown && uint64_t(unpackedSize) < dictSize ? uint64_t(unpackedSize) : dictSize;
    if (need > kMaxDictionary) need = kMaxDictionary;
    need = (need + kCopyOverrun + 15) & ~uint64_t(15);
    Memory mem;
    uint32_t probCount = kLiterals + (0x300u << (lc + lp));
    if (LzmaMemoryLimit && need + kCopyOverrun + probCount * 2 > LzmaMemoryLimit) return ExtractNoMemory;
    mem.Probs = new (std::nothrow) uint16_t[probCount];
    mem.Dic = new (std::nothrow) uint8_t[1 + need + kCopyOverrun];
    if (!mem.Probs || !mem.Dic) return ExtractNoMemory;
    for (uint32_t i = 0; i < probCount; ++i) mem.Probs[i] = kModelTotal / 2;

    LzmaState z{};
    z.Probs = mem.Probs;
    z.Dic = mem.Dic + 1;
    z.Round = static_cast<uint32_t>(need);
    z.DictSize = dictSize;
    z.Lc = lc;
    z.LpMask = (1u << lp) - 1;
    z.PbMask = (1u << pb) - 1;
    z.Dic[-1] = 0;  // the byte "before" the first, for the first literal's context

    // The range decoder starts with a zero byte and four of the code.
    uint8_t start[5];
    for (uint8_t& b : start)
        if (!HeaderByte(io, b, r)) return r != ExtractOk ? r : ExtractBadArchive;
    z.Rc.Range = 0xFFFFFFFFu;
    z.Rc.Code = uint32_t(start[1]) << 24 | start[2] << 16 | start[3] << 8 | start[4];
    if (start[0] != 0 || z.Rc.Code == z.Rc.Range) return ExtractBadArchive;

    uint64_t left = sizeKnown ? uint64_t(unpackedSize) : UINT64_MAX;  // bytes still to decode
    bool markerOnly = false;
    for (;;) {
        if (z.Pos == z.Round) {
            if ((r = FlushDictionary(io, z)) != ExtractOk) return r;
            z.RoundStart += z.Round;
            z.Pos = z.Flushed = 0;
            z.Dic[-1] = z.Dic[z.Round - 1];
        }
        const uint8_t* safe = io.Last ? io.End : io.End - kSymbolBytes;
        if (io.Next > safe) {
            if (io.Last) return ExtractBadArchive;  // ran past the input's end
            if ((r = io.Refill(io)) != ExtractOk) return r;
            continue;
        }
        z.Rc.In = io.Next;
        if (left == 0 && !markerOnly) {
            // A match may not run past the end. The stream ends here, or
            // with the marker (which bit 1 asks for).
            if (z.Pending) return ExtractBadArchive;
            if (!endMarker) {
                RangeDecoder before = z.Rc;
                if (FinishedCleanly(io, z)) return FlushDictionary(io, z);
                z.Rc = before;
                io.Next = before.In;
            }
            markerOnly = true;
        }
        uint32_t room = z.Round - z.Pos;
        uint32_t limit = markerOnly ? z.Pos + 1 : left < room ? z.Pos + static_cast<uint32_t>(left) : z.Round;
        uint32_t before = z.Pos;
        RunEnd end = Run(z, limit, safe, markerOnly);
        io.Next = z.Rc.In;
        if (end == RunBad) return ExtractBadArchive;
        if (sizeKnown) left -= z.Pos - before;
        if (end == RunMarker) {
            if (sizeKnown && left != 0) return ExtractBadArchive;  // ended early
            if (!FinishedCleanly(io, z)) return ExtractBadArchive;
            return FlushDictionary(io, z);
        }
    }
}

namespace {

// The engine's side: input through FillInput, at most the entry's data;
// output written with its CRC.
struct EngineInput {
    uint8_t Buffer[LzmaInputPadding + InputBlockSize + LzmaInputPadding];
    int64_t Taken;  // bytes of the entry's data taken from the reader
    int32_t Last;   // count of the last block taken
};

int RefillFromEngine(LzmaIo& io)
{
    EngineInput& in = *static_cast<EngineInput*>(io.Context);
    EngineStateRec& s = Engine();
    size_t left = static_cast<size_t>(io.End - io.Next);
    std::memmove(in.Buffer, io.Next, left);
    size_t count = 0;
    FillInput();
    if (s.AbortRequested) return ExtractAborted;
    if (!s.InputExhausted) {
        count = static_cast<size_t>(s.InputLast + 1);
        // Never past the entry's data: what follows is another entry.
        if (int64_t(count) > s.PackedSize - in.Taken) count = static_cast<size_t>(s.PackedSize - in.Taken);
        std::memcpy(in.Buffer + left, s.InputBlock, count);
        in.Taken += static_cast<int64_t>(count);
        s.InputPos = static_cast<int16_t>(count);
        io.Last = in.Taken >= s.PackedSize;
    } else {
        io.Last = true;
    }
    in.Last = static_cast<int32_t>(count);
    io.Next = in.Buffer;
    io.End = in.Buffer + left + count;
    std::memset(in.Buffer + left + count, 0, LzmaInputPadding);
    return ExtractOk;
}

int FlushToEngine(LzmaIo&, const uint8_t* data, size_t n)
{
    EngineStateRec& s = Engine();
    bool ok = true;
    while (n > 0) {
        int32_t piece = n > 0x40000000u ? 0x40000000 : static_cast<int32_t>(n);
        if (!CountOutput(static_cast<uint32_t>(piece))) return ExtractWriteFailed;
        ok = ok && s.Output->Write(data, piece);
        s.CrcValue = UpdateCrc32(s.CrcValue, data, static_cast<size_t>(piece));
        data += piece;
        n -= static_cast<size_t>(piece);
    }
    return ok ? ExtractOk : ExtractWriteFailed;
}

}  // namespace

int LzmaEntry()
{
    EngineStateRec& s = Engine();
    ResetReader();
    s.WinPos = 0;
    EngineInput* in = new (std::nothrow) EngineInput;
    if (!in) return ExtractNoMemory;
    in->Taken = 0;
    in->Last = 0;
    LzmaIo io{in->Buffer, in->Buffer, false, RefillFromEngine, FlushToEngine, in};
    bool streamed = s.PackedSize == StreamedEntrySize && s.UnpackedSize == StreamedEntrySize;
    int r = LzmaDecode(io, streamed ? -1 : s.UnpackedSize, (s.EntryFlags & 0x0002) != 0);
    if (r == ExtractOk) {
        // A data descriptor may follow: the reader is handed the bytes after
        // the stream, the rest of the last block taken and what the block
        // held beyond the entry's data (the descriptor is far shorter than a
        // block, so the rest may go).
        size_t unread = static_cast<size_t>(io.End - io.Next);
        int32_t beyond = s.InputExhausted ? 0 : s.InputLast + 1 - s.InputPos;
        uint8_t* block = s.InputBlock;
        if (unread > size_t(InputBlockSize)) unread = InputBlockSize;
        if (beyond > 0 && int32_t(unread) + beyond > InputBlockSize) beyond = InputBlockSize - int32_t(unread);
        if (beyond > 0) std::memmove(block + unread, block + s.InputPos, static_cast<size_t>(beyond));
        std::memcpy(block, io.Next, unread);
        s.InputPos = 0;
        s.InputLast = static_cast<int32_t>(unread) + (beyond > 0 ? beyond : 0) - 1;
        s.BitBuf = 0;
        s.BitCount = 0;
    }
    delete in;
    return r;
}

}  // namespace unzip
