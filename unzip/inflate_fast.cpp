// The inner symbol loop of inflate for the common case: enough input is in
// InputBlock and enough room before the window's end that no refill and no
// flush can happen during a symbol. It keeps the reader exactly as the
// careful loop would (bytes are taken into the bit buffer only as needed), so
// refills, and with them pumps and progress, happen at the same points.
//
// It decodes through wider one-level tables built from the block's own
// tables, so most symbols take one lookup; each entry also records how far
// the careful walk through the block's tables would have looked ahead.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "packdefs/packdefs.h"
#include "unzip/engine_state.h"
#include "unzip/inflate_internal.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word loads below assume a little-endian machine"
#endif

// A second build of the loop for processors with BMI2, unless the program
// keeps to its size (Setup) and has only the one for any processor.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(SETUP_ONE_FAST_LOOP)
#include <cpuid.h>
#define SETUP_BMI2_LOOP 1
#endif

namespace unzip {

namespace {

constexpr int32_t InputMargin = FastPathInputMargin;

// The loop's budgets. A refill loads eight bytes where the look-ahead stands,
// moves it on by at most seven and leaves at least 56 bits in it: the bits
// ORed in are whole bytes above what it held (see refill below).
constexpr int32_t RefillLoad = 8;
constexpr int32_t RefillStep = 7;
constexpr uint32_t RefillBits = 56;
static_assert(RefillBits == RefillStep * 8, "refill: lookBits | 56 keeps the bits below a whole byte");
// The most a symbol takes, every lookup's width included: a length code of
// 15 bits and 5 extra bits, then a distance code of 15 and 13 extra.
constexpr uint32_t DeflateCodeBits = 15;
constexpr uint32_t MaxSymbolBits = DeflateCodeBits + 5 + DeflateCodeBits + 13;
static_assert(MaxSymbolBits <= RefillBits, "one refill holds a whole symbol");
// A pass refills at most twice, and begins only where its look-ahead is at
// least InputMargin bytes before the end of the valid input.
constexpr int32_t RefillsPerPass = 2;
static_assert((RefillsPerPass - 1) * RefillStep + RefillLoad <= InputMargin,
              "every load of a pass lies within the valid input");
static_assert(RefillsPerPass * RefillStep <= 14 && RefillsPerPass * RefillStep < InputMargin,
              "a pass ends with the look-ahead inside the valid input");
// A pass begun before the window's end writes up to two literals and the
// longest match; the copy may run on in whole words.
constexpr uint32_t MaxPassOutput = 2 + 258;
static_assert(MaxPassOutput + FastPathCopyOverrun <= FastPathWindowSlack, "a pass stays within the window's slack");

// Walk the block's own tables: longer than the wide index, no code, or the
// end of the block (once a block, not worth a kind of its own).
constexpr WideEntry SlowEntry = 0;
constexpr WideEntry WideLiteral = 0x80000000u;

constexpr uint64_t LowBits(uint32_t n) { return (uint64_t(1) << n) - 1; }

inline bool IsLiteral(WideEntry w) { return (w & WideLiteral) != 0; }
inline bool IsSlow(WideEntry w) { return (w & 0xFF) == 0; }
inline uint32_t ValueOf(WideEntry w) { return (w >> 16) & 0x7FFF; }
// The extra bits of a match: those of its bits that follow the code.
inline uint32_t ExtraOf(uint64_t look, WideEntry w)
{
    return static_cast<uint32_t>((look & LowBits(w & 0xFF)) >> ((w >> 8) & 63));
}
#ifdef __x86_64__
// The same with the mask in one instruction (BMI2), which reads the count
// from the entry's low byte as it stands. In assembly: the loop's lambdas are
// compiled without its processor features, so no intrinsic would inline.
inline uint32_t ExtraOfBmi2(uint64_t look, WideEntry w)
{
    uint64_t low;
    asm("bzhi %2, %1, %0" : "=r"(low) : "r"(look), "r"(uint64_t(w)));
    return static_cast<uint32_t>(low >> ((w >> 8) & 63));
}
#endif

// Fills a wide table straight from the code lengths: each code's entry over
// every pattern that starts with it. Values below simpleCount decode to
// themselves (256: end of block); the others are matches. An entry is slow
// where the careful walk looks past the wide index (the shape says how far
// it looks), for a code the careful tables reject, for a code longer than
// the index, and for a match whose look-ahead left unused exceeds
// matchSurplusLimit.
void BuildWide(WideEntry* wide, uint8_t* surplus, uint32_t wideBits, const uint16_t* lengths, uint16_t count,
               uint16_t simpleCount, const uint16_t* baseValues, const uint16_t* extraBits, const TableShape& shape,
               uint32_t matchSurplusLimit)
{
    // Values in canonical order: by code length, then by value.
    uint16_t counts[MaxCodeBits + 1] = {};
    for (uint16_t v = 0; v < count; ++v) ++counts[lengths[v]];
    uint16_t next[MaxCodeBits + 1];
    uint32_t space = 0;
    for (int32_t len = 1, n = 0; len <= MaxCodeBits; n += counts[len], ++len) {
        next[len] = static_cast<uint16_t>(n);
        space += uint32_t(counts[len]) << (MaxCodeBits - len);
    }
    uint16_t sorted[MaxCodes];
    for (uint16_t v = 0; v < count; ++v)
        if (lengths[v] != 0) sorted[next[lengths[v]]++] = v;
    // Patterns no code starts (an incomplete code) stay slow.
    if (space != (1u << MaxCodeBits)) {
        std::fill(wide, wide + (size_t(1) << wideBits), SlowEntry);
        std::fill(surplus, surplus + (size_t(1) << wideBits), uint8_t(0));
    }

    // The entry of value v, whose code has len bits, and its surplus.
    auto put = [&](uint32_t at, uint16_t v, uint32_t len) {
        wide[at] = SlowEntry;
        surplus[at] = 0;
        uint32_t reach = shape.Reach[v];
        uint32_t extra = v < simpleCount ? 0 : extraBits[v - simpleCount];
        if (reach > wideBits || extra >= TagEndOfBlock || v == 256) return;
        uint32_t consume = len + extra;
        uint32_t unused = std::max(reach, consume) - consume;
        if (v >= simpleCount && unused > matchSurplusLimit) return;
        uint32_t value = v < simpleCount ? v : baseValues[v - simpleCount];
        wide[at] = (v < simpleCount ? WideLiteral : 0) | value << 16 | len << 8 | consume;
        surplus[at] = static_cast<uint8_t>(unused);
    };
    // The codes in canonical order, each as the pattern of its bits in
    // stream order: a code of length len is written once into the table's
    // first 2^len entries, which are then doubled for the next length. A code
    // longer than the index makes the entry of its first bits slow.
    uint32_t pattern = 0;
    int32_t i = 0;
    for (uint32_t len = 1; len <= MaxCodeBits; ++len) {
        if (len > 1 && len <= wideBits) {
            std::memcpy(wide + (1u << (len - 1)), wide, (size_t(1) << (len - 1)) * sizeof *wide);
            std::memcpy(surplus + (1u << (len - 1)), surplus, size_t(1) << (len - 1));
        }
        for (uint32_t k = 0; k < counts[len]; ++k, ++i) {
            if (len <= wideBits) {
                put(pattern, sorted[i], len);
            } else {
                wide[pattern & ((1u << wideBits) - 1)] = SlowEntry;
                surplus[pattern & ((1u << wideBits) - 1)] = 0;
            }
            pattern = NextReversedCode(pattern, static_cast<int32_t>(len));
        }
    }
}

// The loop follows the careful reader's byte boundary without tracking it
// symbol by symbol: that boundary lies at the furthest point any lookup so
// far has looked at, and when no code leaves more look-ahead unused than the
// next lookup looks at anyway, that is the point the latest lookup looked at.
// True for every stream a compressor writes; blocks where it is not go to the
// careful loop. Literals and distances are followed by a literal/length
// lookup; every lookup looks at least its root width ahead; a code in a
// sub-table of width n leaves at most n - 1 bits unused. Lengths whose
// surplus the distance lookup would not cover are walked (see BuildWide's
// limit).
bool LatestLookupReachesFurthest(const TableShape& literalShape, uint32_t literalBits, const uint16_t* distanceLengths,
                                 uint16_t distanceCount, const TableShape& distanceShape, uint32_t distanceBits)
{
    auto linked = [](const TableShape& shape) { return shape.WidestSubTable > 0 ? uint32_t(shape.WidestSubTable) - 1 : 0; };
    if (linked(literalShape) > literalBits) return false;
    if (distanceBits == 0) return true;  // no distance code
    // Distance codes in the root with their extra bits short of its width.
    uint32_t rootExtra = 0;
    for (uint16_t v = 0; v < distanceCount; ++v) {
        uint32_t len = distanceLengths[v];
        uint32_t used = len + DistanceExtra[v];
        if (len != 0 && len <= distanceBits && DistanceExtra[v] < TagEndOfBlock && used < distanceBits)
            rootExtra = std::max(rootExtra, distanceBits - used);
    }
    return std::max(distanceBits - 1, std::max(rootExtra, linked(distanceShape))) <= literalBits;
}

// out[i] = out[i - distance] in increasing order. The source lies below out
// in the window or in the history just below the window. Whole words may run
// up to FastPathCopyOverrun bytes past the match: those bytes are not history (that
// lies below the window), and the next symbols write them again.
inline void CopyMatch(uint8_t* out, uint32_t length, uint32_t distance)
{
    const uint8_t* src = out - distance;
    uint8_t* const end = out + length;
    // Most matches are short: their first 32 bytes go without a loop.
    if (distance >= 16) {
        std::memcpy(out, src, 16);
        std::memcpy(out + 16, src + 16, 16);
        // Longer ones in 64-byte strides: their number of passes varies
        // less, so the loop's exit is mispredicted less often.
        for (out += 32, src += 32; out < end; out += 64, src += 64) {
            std::memcpy(out, src, 16);
            std::memcpy(out + 16, src + 16, 16);
            std::memcpy(out + 32, src + 32, 16);
            std::memcpy(out + 48, src + 48, 16);
        }
    } else if (distance >= 8) {
        for (int i = 0; i < 32; i += 8) std::memcpy(out + i, src + i, 8);
        for (out += 32, src += 32; out < end; out += 8, src += 8) std::memcpy(out, src, 8);
    } else if (distance == 1) {
        uint64_t run = *src * uint64_t(0x0101010101010101);
        do {
            std::memcpy(out, &run, 8);
            out += 8;
        } while (out < end);
    } else {
        // A short period: each word's first distance bytes are right (their
        // source is written), and the next word starts where they end.
        do {
            uint64_t word;
            std::memcpy(&word, out - distance, 8);
            std::memcpy(out, &word, 8);
            out += distance;
        } while (out < end);
    }
}

}  // namespace

void PrepareFastTables(InflateScratch& x, const uint16_t* literalLengths, uint16_t literalCount,
                       const TableShape& literalShape, int32_t literalBits, const uint16_t* distanceLengths,
                       uint16_t distanceCount, const TableShape& distanceShape, int32_t distanceBits, bool fixedBlock)
{
    if (fixedBlock && x.WideHoldFixed) {
        x.WideReady = true;
        return;
    }
    x.WideHoldFixed = false;
    x.WideReady = literalBits > 0 && literalBits <= static_cast<int32_t>(WideLiteralBits) &&
                  distanceBits <= static_cast<int32_t>(WideDistanceBits) && distanceBits >= 0 &&
                  LatestLookupReachesFurthest(literalShape, static_cast<uint32_t>(literalBits), distanceLengths,
                                              distanceCount, distanceShape, static_cast<uint32_t>(distanceBits));
    if (!x.WideReady) return;
    // A length that leaves more look-ahead unused than the distance lookup
    // after it looks at is walked, and so is its distance, with the careful
    // reader's byte boundary followed exactly.
    BuildWide(x.Wide, x.WideSurplus, WideLiteralBits, literalLengths, literalCount, 257, LengthBase,
              LengthExtra, literalShape, static_cast<uint32_t>(distanceBits));
    BuildWide(x.Wide + WideDistanceStart, x.WideSurplus + WideDistanceStart, WideDistanceBits, distanceLengths,
              distanceCount, 0, DistanceBase, DistanceExtra, distanceShape, 255);
    x.WideHoldFixed = fixedBlock;
}

namespace {

// The CRC of the output, taken by the loop 16 bytes at a time after a match
// is decoded: the next piece is folded in if it is complete, without a
// branch (whether it is follows no pattern), its bytes still in the cache.
// What the loop leaves is added when the window is written out.
template <bool On>
struct LoopCrc {
    void Load(const InflateScratch&, const uint8_t*, const uint8_t*) {}
    void Step(const uint8_t*) {}
    void Store(InflateScratch&) const {}
};

#if defined(SETUP_CRC_PIECES) && defined(__x86_64__)
// 32-bit processors without SSE2 run the loop too: only the 64-bit one
// carries the pieces (its plain copy is compiled for carry-less
// multiplication, which it does not use, so that this can be inlined).
#define SETUP_LOOP_CRC 1
#define SETUP_LOOP_TARGET SETUP_CRC_PIECE_TARGET

template <>
struct LoopCrc<true> {
    __m128i X;
    const uint8_t* At;

    // out: the end of the bytes written so far. Until the run has started,
    // At is the window's end, which out stays below where pieces are taken.
    SETUP_CRC_PIECE_TARGET __attribute__((always_inline)) void Load(InflateScratch& x, const uint8_t* out,
                                                                    const uint8_t* winEnd)
    {
        At = x.CrcAt;
        if (!x.Crc.Started && out - At >= 16) {
            CrcRunStart(x.Crc, At);
            At += 16;
        }
        if (!x.Crc.Started) At = winEnd;
        X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x.Crc.Folded));
    }
    // out is before the window's end, so the 16 bytes read lie in the buffer.
    SETUP_CRC_PIECE_TARGET __attribute__((always_inline)) void Step(const uint8_t* out)
    {
        const bool ready = out - At >= 16;
        const __m128i folded = CrcFoldPiece(X, CrcFoldBy16(), At);
        const __m128i keep = _mm_set1_epi64x(-int64_t(ready));
        X = _mm_xor_si128(X, _mm_and_si128(_mm_xor_si128(folded, X), keep));
        At += ready ? 16 : 0;
    }
    SETUP_CRC_PIECE_TARGET __attribute__((always_inline)) void Store(InflateScratch& x) const
    {
        if (!x.Crc.Started) return;
        x.CrcAt = At;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(x.Crc.Folded), X);
    }
};
#else
#define SETUP_LOOP_TARGET
#endif

// The loop itself, compiled twice: for any processor, and with the bit
// manipulation instructions (variable shifts without the count register, a
// mask in one step) for those that have them, with the CRC's pieces where
// the processor also multiplies carry-less.
template <bool CrcPieces, bool Bmi2>
__attribute__((always_inline)) SETUP_LOOP_TARGET inline int FastLoop(InflateScratch& x, const TableSlot* literals,
                                                                     const TableSlot* distances, uint32_t literalBits,
                                                                     uint32_t distanceBits)
{
    EngineStateRec& s = Engine();
    const int32_t valid = s.InputLast + 1;

    // Decoding reads a 64-bit look-ahead of the stream, refilled eight bytes
    // at a time. The careful reader's byte boundary is where it stood at the
    // start or, further on, where the latest lookup looked to (its start plus
    // its bits plus the entry's surplus); see LatestLookupReachesFurthest.
    const uint8_t* const block = s.InputBlock;
    const uint8_t* const aheadLimit = block + valid - InputMargin;
    const uint8_t* ahead = block + s.InputPos;
    const int32_t startTaken = s.InputPos * 8;
    uint64_t look = s.BitBuf;  // bits above BitCount are zero
    uint32_t lookBits = s.BitCount;
    // The latest lookup, whose surplus is kept beside the table; a slow walk
    // (or none yet) points at slowLeaf, its surplus in slowSurplus.
    const WideEntry slowLeaf = SlowEntry;
    uint8_t slowSurplus = 0;
    const WideEntry* last = &slowLeaf;
    auto lastSurplus = [&] {
        return static_cast<int32_t>(last == &slowLeaf ? slowSurplus : x.WideSurplus[last - x.Wide]);
    };

    uint8_t* win = s.OutWindow;
    uint8_t* out = win + s.WinPos;
    uint8_t* winEnd = win + OutWindowSize;
    const WideEntry* const wideLiterals = x.Wide;
    auto extraOf = [](uint64_t bits, WideEntry w) -> uint32_t {
#ifdef __x86_64__
        if constexpr (Bmi2) return ExtraOfBmi2(bits, w);
#endif
        return ExtraOf(bits, w);
    };
    constexpr uint64_t literalMask = LowBits(WideLiteralBits);
    constexpr uint64_t distanceMask = LowBits(WideDistanceBits);

    // ahead points into InputBlock, or into a copy of its last bytes that
    // starts at index sourceFrom (see the tail below).
    const uint8_t* source = block;
    int32_t sourceFrom = 0;
    // The bits consumed so far. A macro: as a lambda that other lambdas
    // call, it kept ahead and lookBits in memory throughout the loop.
#define SETUP_CONSUMED() \
    ((sourceFrom + static_cast<int32_t>(ahead - source)) * 8 - static_cast<int32_t>(lookBits & 0xFF))
    // Only lookBits' low byte counts: taking subtracts the whole entry,
    // whose low byte is the bits it takes.
    auto take = [&](WideEntry w) {
        look >>= w & 63;
        lookBits -= w;
    };
    auto takeTracked = [&](const WideEntry* e, WideEntry w) {
        take(w);
        last = e;
    };
    // At least 56 bits ahead afterwards: enough for a whole symbol (at most
    // 48 bits, every lookup's width included). The bits above lookBits are
    // the stream's next bits too, so or-ing the word over them changes nothing.
    auto refill = [&] {
        uint64_t word;
        std::memcpy(&word, ahead, 8);
        look |= word << (lookBits & 63);
        ahead += RefillStep - ((lookBits >> 3) & 7);
        lookBits |= RefillBits;
    };
    // The careful walk through the block's own tables from the root, with
    // the look-ahead tracked exactly; null for a pattern without a code (or
    // no table at all). The leaf's extra bits are taken too; what the walk
    // looked at beyond them becomes slowSurplus. previousSurplus is what the
    // lookup before looked at past the walk's start, where that may reach
    // further than the walk's root: only a walked length's, before its
    // distance. Any other lookup's stays within the next one's root (see
    // LatestLookupReachesFurthest and BuildWide's limit), so 0 stands for it.
    auto walk = [&](const TableSlot* root, uint32_t rootBits, uint32_t& extra,
                    uint8_t previousSurplus) -> const TableSlot* {
        if (!root) return nullptr;
        int32_t reach = std::max(startTaken - SETUP_CONSUMED(), int32_t(previousSurplus));
        auto require = [&](uint32_t n) { reach = std::max(reach, int32_t(n)); };
        auto drop = [&](uint32_t n) {
            look >>= n;
            lookBits -= n;
            reach -= static_cast<int32_t>(n);
        };
        require(rootBits);
        const TableSlot* e = &root[look & LowBits(rootBits)];
        while (e->Tag > TagLiteral) {
            if (e->Tag == TagInvalid) break;
            drop(e->Bits);
            uint32_t n = e->Tag - 16u;
            require(n);
            e = &e->SubTable[look & LowBits(n)];
        }
        if (e->Tag != TagInvalid) {
            drop(e->Bits);
            uint32_t n = e->Tag < TagEndOfBlock ? e->Tag : 0;
            require(n);
            extra = static_cast<uint32_t>(look & LowBits(n));
            drop(n);
        }
        slowSurplus = static_cast<uint8_t>(std::max(reach, 0));
        return e->Tag == TagInvalid ? nullptr : e;
    };

    // The careful loop writes the window out as it fills, even within a
    // match; the bytes past its end are the next window's first, moved with
    // it when it starts again at the buffer's start.
    auto flushWindow = [&] {
        uint8_t* const oldEnd = winEnd;
        if (!FlushOwnWindow(x)) {
            out = winEnd;
            return false;
        }
        win = s.OutWindow;
        winEnd = win + OutWindowSize;
        if (win != oldEnd) std::memcpy(win, oldEnd, static_cast<size_t>(out - oldEnd));
        out = win + (out - oldEnd);
        return true;
    };

    LoopCrc<CrcPieces> crc;
    crc.Load(x, out, winEnd);
    // The pieces the loop holds go with the window (the lambdas are compiled
    // without the loop's processor features, so this is done out here).
#define SETUP_FLUSH_WINDOW() (crc.Store(x), flushed = flushWindow(), crc.Load(x, out, winEnd), flushed)
    bool flushed;

    int result = FastPathHandBack;
    refill();
    // Each pass decodes up to three literals, or up to two and a match (or
    // a symbol walked), and ends with a refill and the next entry loaded,
    // which commits nothing yet. It refills at most twice, so moves ahead by
    // at most 14 bytes, and out by at most 260. Only where the window is
    // full or the input's margin is reached does a pass note its latest
    // lookup in last: the careful reader's boundary needs it only there.
    // Entries are kept by their index (a slow walk: slowAt), so that each
    // load indexes the table straight from the look-ahead.
    constexpr uint32_t slowAt = ~0u;
    auto note = [&](uint32_t at) { last = at == slowAt ? &slowLeaf : wideLiterals + at; };
    for (;;) {
        if (out >= winEnd && !SETUP_FLUSH_WINDOW()) {
            result = packdefs::ExtractWriteFailed;
            goto done;
        }
        if (ahead > aheadLimit) break;
        uint32_t at = static_cast<uint32_t>(look & literalMask);
        WideEntry w = wideLiterals[at];
        for (;;) {
            uint32_t lookup;
            uint32_t length, distance;
            uint8_t lengthSurplus;  // what the distance walk starts from
            // Each entry is taken, and the entries that may follow it
            // loaded, before the branch on its kind: where that is
            // mispredicted, the right path finds them loaded. A slow entry
            // takes no bits; a length's extra bits are read from the
            // look-ahead before it was taken.
            uint64_t before;
            uint32_t nextAt, d;
            WideEntry next, dw;
            auto takeAhead = [&] {
                before = look;
                take(w);
                nextAt = static_cast<uint32_t>(look & literalMask);
                next = wideLiterals[nextAt];
                d = WideDistanceStart + static_cast<uint32_t>(look & distanceMask);
                dw = wideLiterals[d];
            };
            auto putLiteral = [&] {
                *out++ = static_cast<uint8_t>(w >> 16);
                lookup = at;
                at = nextAt;
                w = next;
            };
            takeAhead();
            if (IsLiteral(w)) {
                // Literals come in runs: after one (at most 11 bits from the
                // wide table) at least 45 bits are still ahead, after two 34;
                // a length after them takes at most 20 more.
                putLiteral();
                takeAhead();
                if (!IsLiteral(w)) goto taken;
                putLiteral();
                takeAhead();
                if (!IsLiteral(w)) goto taken;
                putLiteral();
                refill();
                if (ahead > aheadLimit || out >= winEnd) {
                    note(lookup);
                    break;
                }
                continue;
            taken:
                // The match's distance and the entry after it need a refill.
                refill();
            }
            if (!IsSlow(w)) {
                length = ValueOf(w) + extraOf(before, w);
                if (!IsSlow(dw)) {
                    distance = ValueOf(dw) + extraOf(look, dw);
                    take(dw);
                    lookup = d;
                    goto copy;
                }
                lengthSurplus = 0;
            } else {
                uint32_t extra = 0;
                const TableSlot* leaf = walk(literals, literalBits, extra, 0);
                last = &slowLeaf;
                if (!leaf) {
                    result = packdefs::ExtractBadArchive;
                    goto done;
                }
                if (leaf->Tag == TagEndOfBlock) {
                    result = packdefs::ExtractOk;
                    goto done;
                }
                if (leaf->Tag == TagLiteral) {
                    *out++ = static_cast<uint8_t>(leaf->Value);
                    refill();
                    if (ahead > aheadLimit || out >= winEnd) break;
                    at = static_cast<uint32_t>(look & literalMask);
                    w = wideLiterals[at];
                    continue;
                }
                length = (leaf->Value + extra) & 0xFFFF;
                lengthSurplus = slowSurplus;
            }
            {
                uint32_t extra = 0;
                const TableSlot* leaf = walk(distances, distanceBits, extra, lengthSurplus);
                if (!leaf) {
                    last = &slowLeaf;
                    result = packdefs::ExtractBadArchive;
                    goto done;
                }
                distance = leaf->Value + extra;
                lookup = slowAt;
            }
        copy:
            // The next entry is loaded before the copy, whose branches
            // mispredict often (the copy does not touch the tables), and
            // before the refill: the look-ahead held 64 bits of the stream
            // after the last one, of which a match takes at most 48.
            // Literals before the match may have passed the window's end,
            // which the CRC's pieces must not.
            crc.Step(out < winEnd ? out : winEnd);
            uint8_t* const matchAt = out;
            out += length;
            at = static_cast<uint32_t>(look & literalMask);
            w = wideLiterals[at];
            refill();
            CopyMatch(matchAt, length, distance);
            if (ahead > aheadLimit || out >= winEnd) {
                note(lookup);
                break;
            }
        }
    }

    // The block's last bytes, copied with zeros after them so that the word
    // loads stay inside: one symbol at a time, each kept only if the careful
    // reader would not have needed a byte past the block for it (it reads no
    // further than the latest lookup looked). The symbol that would is left
    // to the careful loop, with its refill.
    {
        const WideEntry* e = &wideLiterals[look & literalMask];
        const int32_t validBits = valid * 8;
        uint8_t tail[InputMargin + 32] = {};
        sourceFrom = static_cast<int32_t>(ahead - block);
        std::memcpy(tail, ahead, static_cast<size_t>(valid - sourceFrom));
        source = ahead = tail;
        for (;;) {
            if (out >= winEnd && !SETUP_FLUSH_WINDOW()) {
                result = packdefs::ExtractWriteFailed;
                goto done;
            }
            const uint64_t lookBefore = look;
            const uint32_t lookBitsBefore = lookBits;
            const WideEntry* const lastBefore = last;
            const uint8_t slowSurplusBefore = slowSurplus;
            // Whether the symbol so far stayed inside the block; if not, it is
            // put back.
            auto fits = [&] {
                if (SETUP_CONSUMED() + lastSurplus() <= validBits) return true;
                look = lookBefore;
                lookBits = lookBitsBefore;
                last = lastBefore;
                slowSurplus = slowSurplusBefore;
                return false;
            };
            uint32_t length;
            bool slowLength = false;  // its distance is walked too
            const WideEntry w = *e;
            if (IsLiteral(w)) {
                takeTracked(e, w);
                if (!fits()) break;
                *out++ = static_cast<uint8_t>(w >> 16);
                refill();
                e = &wideLiterals[look & literalMask];
                continue;
            }
            if (!IsSlow(w)) {
                length = ValueOf(w) + extraOf(look, w);
                takeTracked(e, w);
            } else {
                uint32_t extra = 0;
                const TableSlot* leaf = walk(literals, literalBits, extra, 0);
                last = &slowLeaf;
                if (!fits()) break;
                if (!leaf) {
                    result = packdefs::ExtractBadArchive;
                    goto done;
                }
                if (leaf->Tag == TagLiteral || leaf->Tag == TagEndOfBlock) {
                    if (leaf->Tag == TagEndOfBlock) {
                        result = packdefs::ExtractOk;
                        goto done;
                    }
                    *out++ = static_cast<uint8_t>(leaf->Value);
                    refill();
                    e = &wideLiterals[look & literalMask];
                    continue;
                }
                length = (leaf->Value + extra) & 0xFFFF;
                slowLength = true;
            }
            uint32_t distance;
            const WideEntry* d = &wideLiterals[WideDistanceStart + (look & distanceMask)];
            if (!slowLength && !IsSlow(*d)) {
                distance = ValueOf(*d) + extraOf(look, *d);
                takeTracked(d, *d);
                if (!fits()) break;
            } else {
                uint32_t extra = 0;
                const TableSlot* leaf = walk(distances, distanceBits, extra, slowLength ? slowSurplus : 0);
                last = &slowLeaf;
                if (!fits()) break;
                if (!leaf) {
                    result = packdefs::ExtractBadArchive;
                    goto done;
                }
                distance = leaf->Value + extra;
            }
            CopyMatch(out, length, distance);
            out += length;
            refill();
            e = &wideLiterals[look & literalMask];
        }
    }

done:
#undef SETUP_FLUSH_WINDOW
    crc.Store(x);
    // The careful reader's state: the bits consumed so far, then bytes taken
    // up to its byte boundary, those bits held in BitBuf.
    int32_t now = SETUP_CONSUMED();
#undef SETUP_CONSUMED
    int32_t takenEnd = std::max(startTaken, (now + lastSurplus() + 7) & ~7);
    uint32_t held = static_cast<uint32_t>(takenEnd - now);
    s.BitBuf = static_cast<uint32_t>(look & LowBits(held));
    s.BitCount = static_cast<uint8_t>(held);
    s.InputPos = static_cast<int16_t>(takenEnd / 8);
    s.WinPos = static_cast<uint16_t>(out - win);
    return result;
}

SETUP_LOOP_TARGET int FastLoopPlain(InflateScratch& x, const TableSlot* literals, const TableSlot* distances,
                                    uint32_t literalBits, uint32_t distanceBits)
{
    return FastLoop<false, false>(x, literals, distances, literalBits, distanceBits);
}

#ifdef SETUP_BMI2_LOOP
#ifdef SETUP_LOOP_CRC
#define SETUP_BMI2_TARGET __attribute__((target("bmi2,pclmul")))
#else
#define SETUP_BMI2_TARGET __attribute__((target("bmi2")))
#endif
SETUP_BMI2_TARGET int FastLoopBmi2(InflateScratch& x, const TableSlot* literals, const TableSlot* distances,
                                   uint32_t literalBits, uint32_t distanceBits)
{
    return FastLoop<false, true>(x, literals, distances, literalBits, distanceBits);
}

#ifdef SETUP_LOOP_CRC
SETUP_BMI2_TARGET int FastLoopBmi2Pieces(InflateScratch& x, const TableSlot* literals, const TableSlot* distances,
                                         uint32_t literalBits, uint32_t distanceBits)
{
    return FastLoop<true, true>(x, literals, distances, literalBits, distanceBits);
}
#endif

bool ProcessorHasBmi2()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_BMI2) != 0;
}

using FastLoopFunction = int (*)(InflateScratch&, const TableSlot*, const TableSlot*, uint32_t, uint32_t);

struct FastLoopChoice {
    FastLoopFunction Run;
    const char* Name;
};

// The loop for this processor, chosen once. SETUP_INFLATE_LOOP (plain, bmi2,
// bmi2-pieces) asks for another, so that tests run each loop on any machine
// that can: a loop the processor or build lacks is not taken.
FastLoopChoice ChooseFastLoop()
{
    const FastLoopChoice plain = {FastLoopPlain, "plain"}, bmi2 = {FastLoopBmi2, "bmi2"};
#ifdef SETUP_LOOP_CRC
    const FastLoopChoice pieces = {FastLoopBmi2Pieces, "bmi2-pieces"};
    const bool canPieces = ProcessorHasBmi2() && CrcPiecesAvailable();
#else
    const FastLoopChoice pieces = plain;
    const bool canPieces = false;
#endif
    if (const char* asked = std::getenv("SETUP_INFLATE_LOOP")) {
        if (std::strcmp(asked, "plain") == 0) return plain;
        if (std::strcmp(asked, "bmi2") == 0 && ProcessorHasBmi2()) return bmi2;
        if (std::strcmp(asked, "bmi2-pieces") == 0 && canPieces) return pieces;
    }
    if (!ProcessorHasBmi2()) return plain;
    return canPieces && CrcPiecesPay() ? pieces : bmi2;
}

const FastLoopChoice ChosenFastLoop = ChooseFastLoop();
#endif

}  // namespace

int DecodeSymbolsFast(InflateScratch& x, const TableSlot* literals, const TableSlot* distances, int32_t literalBits,
                      int32_t distanceBits)
{
    if (!x.WideReady || !FastPathHasRoom()) return FastPathHandBack;
#ifdef SETUP_BMI2_LOOP
    return ChosenFastLoop.Run(x, literals, distances, static_cast<uint32_t>(literalBits),
                              static_cast<uint32_t>(distanceBits));
#else
    return FastLoopPlain(x, literals, distances, static_cast<uint32_t>(literalBits),
                         static_cast<uint32_t>(distanceBits));
#endif
}

#ifndef SETUP_ONE_FAST_LOOP
const char* FastLoopName()
{
#ifdef SETUP_BMI2_LOOP
    return ChosenFastLoop.Name;
#else
    return "plain";
#endif
}
#endif

}  // namespace unzip
