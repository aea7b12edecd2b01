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

// A symbol takes at most 48 bits plus a 15-bit look-ahead, and a pull loads a
// four-byte word: 16 bytes left in InputBlock cover it.
constexpr int32_t InputMargin = 16;
// Room for the longest match without reaching the window's end.
constexpr uint32_t WindowLimit = OutWindowSize - 258;

// out[i] = out[i - distance] in increasing order; source before destination.
inline void CopyForward(uint8_t* dst, const uint8_t* src, uint32_t length, uint32_t distance)
{
    if (distance >= length) {
        std::memcpy(dst, src, length);
    } else if (distance >= 8) {
        for (; length >= 8; length -= 8, dst += 8, src += 8) std::memcpy(dst, src, 8);
        while (length--) *dst++ = *src++;
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        while (length--) *dst++ = *src++;
    }
}

}  // namespace

int DecodeSymbolsFast(const TableSlot* literals, const TableSlot* distances, int32_t literalBits,
                      int32_t distanceBits)
{
    if (!literals || !distances) return FastPathHandBack;
    EngineStateRec& s = EngineState;
    const uint8_t* in = s.InputBlock;
    int32_t pos = s.InputPos;
    const int32_t posLimit = s.InputLast + 1 - InputMargin;
    uint32_t bitBuf = s.BitBuf;
    uint32_t bitCount = s.BitCount;
    uint8_t* win = s.OutWindow;
    uint32_t winPos = s.WinPos;
    const uint32_t literalMask = BitMask[literalBits];
    const uint32_t distanceMask = BitMask[distanceBits];

    // Takes just enough whole bytes to hold n bits, as RequireBits does.
    auto pull = [&](uint32_t n) {
        if (bitCount < n) {
            uint32_t k = (n - bitCount + 7) >> 3;
            uint32_t word;
            std::memcpy(&word, in + pos, 4);
            if (k < 4) word &= (1u << (8 * k)) - 1;
            bitBuf |= word << bitCount;
            pos += static_cast<int32_t>(k);
            bitCount += 8 * k;
        }
    };
    auto drop = [&](uint32_t n) {
        bitBuf >>= n;
        bitCount -= n;
    };
    // Follows links to the leaf; null for a pattern without a code.
    auto walk = [&](const TableSlot* e) -> const TableSlot* {
        while (e->Tag > TagLiteral) {
            if (e->Tag == TagInvalid) return nullptr;
            drop(e->Bits);
            uint32_t n = e->Tag - 16u;
            pull(n);
            e = &e->SubTable[bitBuf & BitMask[n]];
        }
        drop(e->Bits);
        return e;
    };

    int result = FastPathHandBack;
    while (pos <= posLimit && winPos < WindowLimit) {
        pull(static_cast<uint32_t>(literalBits));
        const TableSlot* e = walk(&literals[bitBuf & literalMask]);
        if (!e) {
            result = packdefs::ExtractBadArchive;
            break;
        }
        if (e->Tag == TagLiteral) {
            win[winPos++] = static_cast<uint8_t>(e->Value);
            continue;
        }
        if (e->Tag == TagEndOfBlock) {
            result = packdefs::ExtractOk;
            break;
        }
        pull(e->Tag);
        uint32_t length = static_cast<uint16_t>(e->Value + (bitBuf & BitMask[e->Tag]));
        drop(e->Tag);

        pull(static_cast<uint32_t>(distanceBits));
        const TableSlot* d = walk(&distances[bitBuf & distanceMask]);
        if (!d) {
            result = packdefs::ExtractBadArchive;
            break;
        }
        pull(d->Tag);
        uint32_t distance = d->Value + (bitBuf & BitMask[d->Tag]);
        drop(d->Tag);

        if (distance <= winPos) {
            CopyForward(win + winPos, win + winPos - distance, length, distance);
        } else {
            // The source starts near the window's end (or, for distances
            // reaching before the entry, in its still zero-filled part) and
            // may run on from its start.
            uint32_t from = (winPos - distance) & (OutWindowSize - 1);
            uint32_t first = OutWindowSize - from;
            if (first >= length) {
                std::memmove(win + winPos, win + from, length);
            } else {
                std::memmove(win + winPos, win + from, first);
                CopyForward(win + winPos + first, win, length - first, winPos + first);
            }
        }
        winPos += length;
    }

    s.BitBuf = bitBuf;
    s.BitCount = static_cast<uint8_t>(bitCount);
    s.InputPos = static_cast<int16_t>(pos);
    s.WinPos = static_cast<uint16_t>(winPos);
    return result;
}

}  // namespace unzip
