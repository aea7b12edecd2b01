// Decoder of method 6 (imploded): a sliding dictionary of 4 or 8 KB whose
// match lengths, distances and (optionally) literals are coded with
// Shannon-Fano trees sent at the start of the data.
#include <cstring>

#include "packdefs/packdefs.h"
#include "unzip/decode_table.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "unzip/explode.h"
#include "unzip/local_reader.h"

namespace unzip {

using namespace packdefs;

namespace {

constexpr uint16_t kFlag8KDictionary = 0x0002;
constexpr uint16_t kFlagLiteralTree = 0x0004;
constexpr int32_t kWideDistanceAbove = 200000;  // entries beyond this get an 8-bit distance lookup

struct SymbolTable {
    uint16_t v[64];
};

constexpr SymbolTable Progression(int first, int step)
{
    SymbolTable t{};
    for (int i = 0; i < 64; ++i) t.v[i] = static_cast<uint16_t>(first + step * i);
    return t;
}

constexpr SymbolTable LengthExtraTable()
{
    SymbolTable t{};
    t.v[63] = 8;  // the longest length symbol takes one more byte
    return t;
}

// Indexed by symbol number 0 to 63.
constexpr SymbolTable LengthBaseWithLiterals = Progression(3, 1);
constexpr SymbolTable LengthBaseNoLiterals = Progression(2, 1);
constexpr SymbolTable LengthExtraBits = LengthExtraTable();
constexpr SymbolTable DistanceBase8K = Progression(1, 128);
constexpr SymbolTable DistanceBase4K = Progression(1, 64);

// Shannon-Fano codes arrive as the complement of the canonical codes for the
// same lengths, so every index is cut from NOT BitBuf. Null for a bit pattern
// that no code has.
template <class Sync, class Resume>
inline const TableSlot* DecodeSymbol(LocalReader& r, const TableSlot* table, uint32_t width, Sync& sync,
                                     Resume& resume)
{
    RequireLocal(r, width, sync, resume);
    const TableSlot* e = table + ((~r.BitBuf) & BitMask[width]);
    while (e->Tag > TagLiteral) {
        if (e->Tag == TagInvalid) return nullptr;
        ConsumeLocal(r, e->Bits);
        uint32_t x = e->Tag - 16u;
        RequireLocal(r, x, sync, resume);
        e = e->SubTable + ((~r.BitBuf) & BitMask[x]);
    }
    ConsumeLocal(r, e->Bits);
    return e;
}

// The decode loop; the template parameters make the four variants. It works
// on a local copy of the bit reader, put back before every refill and write
// and on every way out.
template <bool LiteralTree, uint8_t LowDistanceBits>
int DecodeImploded(const TableSlot* literals, int32_t literalBits, const TableSlot* lengths, int32_t lengthBits,
                   const TableSlot* distances, int32_t distanceBits)
{
    EngineStateRec& s = Engine();
    uint8_t* const window = s.OutWindow;
    s.BitBuf = 0;
    s.BitCount = 0;
    LocalReader r = LoadReader();
    uint16_t writePos = 0;
    bool firstPass = true;  // until the first full window is flushed, unwritten positions read as zero
    // 64-bit for entries past 2 GiB: a subtraction a symbol, not a byte.
    int64_t remaining = s.UnpackedSize;
    bool stop = s.AbortRequested || s.InputExhausted;
    auto sync = [] {};
    auto resume = [&] { stop = s.AbortRequested || s.InputExhausted; };
    auto flush = [&] {
        StoreReader(r);
        writePos = 0;
        firstPass = false;
        return WriteOutput(OutWindowSize);
    };
    auto leave = [&](int result) {
        StoreReader(r);
        return result;
    };

    while (remaining > 0 && !stop) {
        RequireLocal(r, 1, sync, resume);
        uint32_t isLiteral = r.BitBuf & 1;
        ConsumeLocal(r, 1);

        if (isLiteral) {
            remaining -= 1;
            if constexpr (LiteralTree) {
                const TableSlot* e = DecodeSymbol(r, literals, static_cast<uint32_t>(literalBits), sync, resume);
                if (!e) return leave(ExtractBadArchive);
                window[writePos] = static_cast<uint8_t>(e->Value);
            } else {
                (void)literals;
                (void)literalBits;
                RequireLocal(r, 8, sync, resume);
                window[writePos] = static_cast<uint8_t>(r.BitBuf);
                ConsumeLocal(r, 8);
            }
            if (++writePos == OutWindowSize && !flush()) return ExtractWriteFailed;
            continue;
        }

        RequireLocal(r, LowDistanceBits, sync, resume);
        uint16_t low = static_cast<uint16_t>(r.BitBuf & BitMask[LowDistanceBits]);
        ConsumeLocal(r, LowDistanceBits);
        const TableSlot* e = DecodeSymbol(r, distances, static_cast<uint32_t>(distanceBits), sync, resume);
        if (!e) return leave(ExtractBadArchive);
        uint16_t source = static_cast<uint16_t>(writePos - low - e->Value);

        e = DecodeSymbol(r, lengths, static_cast<uint32_t>(lengthBits), sync, resume);
        if (!e) return leave(ExtractBadArchive);
        uint16_t length = e->Value;
        if (e->Tag != 0) {
            RequireLocal(r, 8, sync, resume);
            length = static_cast<uint16_t>(length + (r.BitBuf & 0xFF));
            ConsumeLocal(r, 8);
        }
        // A last match longer than what is expected is still copied whole;
        // the CRC check judges the entry.
        remaining -= length;

        // No chunk crosses the end of the window, so the copies need no wrap test.
        while (length > 0) {
            source &= OutWindowSize - 1;
            uint16_t chunk = static_cast<uint16_t>(OutWindowSize - (source > writePos ? source : writePos));
            if (chunk > length) chunk = length;
            length = static_cast<uint16_t>(length - chunk);
            if (firstPass && writePos <= source) {
                std::memset(window + writePos, 0, chunk);  // before the entry's first byte
            } else if (static_cast<int>(writePos) - static_cast<int>(source) < chunk) {
                // Overlapping (or source ahead): byte by byte, so short distances repeat.
                uint8_t* to = window + writePos;
                const uint8_t* from = window + source;
                for (uint16_t i = 0; i < chunk; ++i) to[i] = from[i];
            } else {
                std::memcpy(window + writePos, window + source, chunk);
            }
            writePos = static_cast<uint16_t>(writePos + chunk);
            source = static_cast<uint16_t>(source + chunk);
            if (writePos == OutWindowSize && !flush()) return ExtractWriteFailed;
        }
    }
    StoreReader(r);

    if (s.AbortRequested) return ExtractAborted;
    if (!WriteOutput(writePos)) return ExtractWriteFailed;
    return s.InputExhausted ? ExtractReadFailed : ExtractOk;
}

// Reads one tree description and builds its table. True only for a complete
// code; otherwise nothing stays allocated, table is null and result says why.
bool ReadAndBuildTree(uint16_t* codeLengths, uint16_t count, uint16_t simpleCount, const SymbolTable* base,
                      const SymbolTable* extra, TableSlot*& table, int32_t& lookupBits, int& result)
{
    table = nullptr;
    if (ReadTreeDescription(codeLengths, count) != 0) return false;
    int built = BuildDecodeTable(codeLengths, count, simpleCount, base ? base->v : nullptr,
                                 extra ? extra->v : nullptr, table, lookupBits);
    if (built == TableComplete) return true;
    if (built == TableIncomplete) FreeDecodeTable(table);
    table = nullptr;
    result = TableFailure(built);
    return false;
}

}  // namespace

int ReadTreeDescription(uint16_t* lengths, uint16_t count)
{
    uint8_t b;
    NextInputByte(b);
    uint16_t stored = 0;
    for (int bytes = b + 1; bytes > 0; --bytes) {
        NextInputByte(b);
        uint16_t length = static_cast<uint16_t>((b & 0x0F) + 1);
        uint16_t repeat = static_cast<uint16_t>((b >> 4) + 1);
        // Refused before storing, so a description can never write past the array.
        if (stored + repeat > count) return ExtractBadArchive;
        for (uint16_t i = 0; i < repeat; ++i) lengths[stored++] = length;
    }
    return stored == count ? 0 : ExtractBadArchive;
}

int ExplodeEntry()
{
    EngineStateRec& s = Engine();
    // The descriptions are read by whole bytes; the decode loop clears BitBuf itself.
    s.InputPos = 0;
    s.InputLast = -1;

    const bool literalTree = (s.EntryFlags & kFlagLiteralTree) != 0;
    const bool bigDictionary = (s.EntryFlags & kFlag8KDictionary) != 0;
    int32_t literalBits = 9;
    int32_t lengthBits = 7;
    int32_t distanceBits = s.PackedSize > kWideDistanceAbove ? 8 : 7;

    uint16_t codeLengths[256];
    TableSlot* literals = nullptr;
    TableSlot* lengths = nullptr;
    TableSlot* distances = nullptr;
    int result = ExtractBadArchive;

    // Each tree is read and built before the next one is read.
    if ((!literalTree || ReadAndBuildTree(codeLengths, 256, 256, nullptr, nullptr, literals, literalBits, result)) &&
        ReadAndBuildTree(codeLengths, 64, 0, literalTree ? &LengthBaseWithLiterals : &LengthBaseNoLiterals,
                         &LengthExtraBits, lengths, lengthBits, result) &&
        ReadAndBuildTree(codeLengths, 64, 0, bigDictionary ? &DistanceBase8K : &DistanceBase4K, &LengthExtraBits,
                         distances, distanceBits, result)) {
        if (literalTree) {
            result = bigDictionary
                         ? DecodeImploded<true, 7>(literals, literalBits, lengths, lengthBits, distances, distanceBits)
                         : DecodeImploded<true, 6>(literals, literalBits, lengths, lengthBits, distances, distanceBits);
        } else {
            result = bigDictionary
                         ? DecodeImploded<false, 7>(nullptr, 0, lengths, lengthBits, distances, distanceBits)
                         : DecodeImploded<false, 6>(nullptr, 0, lengths, lengthBits, distances, distanceBits);
        }
    }

    FreeDecodeTable(distances);
    FreeDecodeTable(lengths);
    FreeDecodeTable(literals);
    return result;
}

}  // namespace unzip
