// The inner symbol loop of inflate for the common case: enough input is in
// InputBlock and enough room before the window's end that no refill and no
// flush can happen during a symbol. It keeps the reader exactly as the
// careful loop would (bytes are taken into the bit buffer only as needed), so
// refills, and with them pumps and progress, happen at the same points.
#include <cstring>

#include "packdefs/packdefs.h"
#include "unzip/engine_state.h"
#include "unzip/inflate_internal.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the word loads below assume a little-endian machine"
#endif

namespace unzip {

namespace {

// Eight-byte loads must stay inside the valid bytes of InputBlock, and a
// symbol (at most 48 bits) must not need a byte past them: 16 bytes cover both.
constexpr int32_t InputMargin = 16;
// Room for the longest match without reaching the window's end.
constexpr uint32_t WindowLimit = OutWindowSize - 258;

// out[i] = out[i - distance] in increasing order; source before destination.
// Whole words move only where their source is already written (distance of
// at least a word), and nothing is written past the match: the bytes there
// are still the window's oldest history.
inline void CopyForward(uint8_t* dst, const uint8_t* src, uint32_t length, uint32_t distance)
{
    if (distance >= 16) {
        for (; length >= 16; length -= 16, dst += 16, src += 16) std::memcpy(dst, src, 16);
    }
    if (distance >= 8) {
        for (; length >= 8; length -= 8, dst += 8, src += 8) std::memcpy(dst, src, 8);
    } else if (distance >= 4) {
        for (; length >= 4; length -= 4, dst += 4, src += 4) std::memcpy(dst, src, 4);
    } else if (distance >= 2) {
        for (; length >= 2; length -= 2, dst += 2, src += 2) std::memcpy(dst, src, 2);
    } else {
        std::memset(dst, *src, length);
        return;
    }
    while (length--) *dst++ = *src++;
}

}  // namespace

int DecodeSymbolsFast(const TableSlot* literals, const TableSlot* distances, int32_t literalBits,
                      int32_t distanceBits)
{
    EngineStateRec& s = EngineState;
    const int32_t valid = s.InputLast + 1;
    if (!literals || !distances || valid - s.InputPos < InputMargin) return FastPathHandBack;

    // Decoding reads a 64-bit look-ahead of the stream, refilled eight bytes
    // at a time. What the careful reader would have taken into BitBuf by now
    // is tracked beside it: RequireBits(n) takes bytes up to the first byte
    // boundary at or after (bits consumed + n), so the bytes taken are the
    // furthest such boundary of all lookups so far (takenEnd, in bits).
    const uint8_t* const block = s.InputBlock;
    const uint8_t* const aheadLimit = block + valid - InputMargin;
    const uint8_t* ahead = block + s.InputPos;
    uint64_t look = s.BitBuf;  // bits above BitCount are zero
    uint32_t lookBits = s.BitCount;
    uint32_t consumed = static_cast<uint32_t>(s.InputPos) * 8 - s.BitCount;  // stream bits used, from block[0]
    uint32_t takenEnd = static_cast<uint32_t>(s.InputPos) * 8;

    uint8_t* const win = s.OutWindow;
    uint8_t* out = win + s.WinPos;
    uint8_t* const outLimit = win + WindowLimit;
    const uint32_t literalWidth = static_cast<uint32_t>(literalBits);
    const uint32_t distanceWidth = static_cast<uint32_t>(distanceBits);
    const uint64_t literalMask = (uint64_t(1) << literalWidth) - 1;
    const uint64_t distanceMask = (uint64_t(1) << distanceWidth) - 1;

    auto require = [&](uint32_t n) {
        uint32_t end = (consumed + n + 7) & ~7u;
        takenEnd = end > takenEnd ? end : takenEnd;
    };
    auto drop = [&](uint32_t n) {
        look >>= n;
        lookBits -= n;
        consumed += n;
    };
    // Follows links to the leaf; null for a pattern without a code.
    auto walk = [&](const TableSlot* e) -> const TableSlot* {
        while (e->Tag > TagLiteral) {
            if (e->Tag == TagInvalid) return nullptr;
            drop(e->Bits);
            uint32_t n = e->Tag - 16u;
            require(n);
            e = &e->SubTable[look & ((uint64_t(1) << n) - 1)];
        }
        return e;
    };

    int result = FastPathHandBack;
    while (ahead <= aheadLimit && out < outLimit) {
        // At least 56 bits ahead: enough for a whole symbol (at most 48 bits,
        // every lookup's width included). The bits above lookBits are the
        // stream's next bits too, so or-ing the word over them changes nothing.
        uint64_t word;
        std::memcpy(&word, ahead, 8);
        look |= word << lookBits;
        ahead += (63 - lookBits) >> 3;
        lookBits |= 56;

        require(literalWidth);
        const TableSlot* e = &literals[look & literalMask];
        if (e->Tag > TagLiteral) {
            e = walk(e);
            if (!e) {
                result = packdefs::ExtractBadArchive;
                break;
            }
        }
        drop(e->Bits);
        uint32_t tag = e->Tag;
        if (tag == TagLiteral) {
            *out++ = static_cast<uint8_t>(e->Value);
            // Literals often come in runs: at least 41 bits are still ahead,
            // enough for another one without a refill. Looking at the next
            // entry counts as its lookup, which the loop would make anyway.
            e = &literals[look & literalMask];
            if (e->Tag == TagLiteral) {
                require(literalWidth);
                drop(e->Bits);
                *out++ = static_cast<uint8_t>(e->Value);
            }
            continue;
        }
        if (tag == TagEndOfBlock) {
            result = packdefs::ExtractOk;
            break;
        }
        require(tag);
        uint32_t length = (e->Value + static_cast<uint32_t>(look & ((uint64_t(1) << tag) - 1))) & 0xFFFF;
        drop(tag);

        require(distanceWidth);
        const TableSlot* d = &distances[look & distanceMask];
        if (d->Tag > TagLiteral) {
            d = walk(d);
            if (!d) {
                result = packdefs::ExtractBadArchive;
                break;
            }
        }
        drop(d->Bits);
        uint32_t extra = d->Tag;
        require(extra);
        uint32_t distance = d->Value + static_cast<uint32_t>(look & ((uint64_t(1) << extra) - 1));
        drop(extra);

        uint32_t winPos = static_cast<uint32_t>(out - win);
        if (distance <= winPos) {
            CopyForward(out, out - distance, length, distance);
        } else {
            // The source starts near the window's end (or, for distances
            // reaching before the entry, in its still zero-filled part) and
            // may run on from its start.
            uint32_t from = (winPos - distance) & (OutWindowSize - 1);
            uint32_t first = OutWindowSize - from;
            if (first >= length) {
                std::memmove(out, win + from, length);
            } else {
                std::memmove(out, win + from, first);
                CopyForward(out + first, win, length - first, winPos + first);
            }
        }
        out += length;
    }

    // The careful reader's state: bytes up to takenEnd taken, the bits from
    // consumed to there in BitBuf.
    uint32_t held = takenEnd - consumed;
    s.BitBuf = static_cast<uint32_t>(look & ((uint64_t(1) << held) - 1));
    s.BitCount = static_cast<uint8_t>(held);
    s.InputPos = static_cast<int16_t>(takenEnd / 8);
    s.WinPos = static_cast<uint16_t>(out - win);
    return result;
}

}  // namespace unzip
