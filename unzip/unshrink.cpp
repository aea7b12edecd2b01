// Decoder of method 1 (Shrinking): LZW with 9- to 13-bit codes whose width
// grows, and whose leaf codes are cleared, only when the stream says so.
// The dictionary, the decode stack and the output staging all live in
// OutWindow, so nothing is allocated.
#include <cstring>

#include "packdefs/packdefs.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "unzip/local_reader.h"
#include "unzip/unshrink.h"

namespace unzip {

using namespace packdefs;

namespace {

constexpr int StagingSize = 767;
constexpr int PrefixOffset = 767;
constexpr int SuffixOffset = 16639;
constexpr int StackOffset = 24575;

constexpr int FirstTableCode = 257;
constexpr int LastTableCode = 8192;   // on the free list (ended by 8193) although no 13-bit code names it
constexpr int StackTop = 8192;        // index of the stack's first push; also "empty"
constexpr int ControlCode = 256;
constexpr int FirstCodeSize = 9;
constexpr int LargestCodeSize = 13;
constexpr uint16_t ClearMark = 0x8000;

// The prefix table starts at an odd offset, so its 16-bit entries are moved
// byte-wise rather than through an aligned pointer. Loops take the table's
// address once: their byte stores could otherwise change it, for all the
// compiler knows, and it would be fetched again at every step.
uint8_t* PrefixBase()
{
    return reinterpret_cast<uint8_t*>(Engine().PrefixTable);
}

int16_t PrefixAt(const uint8_t* base, int code)
{
    int16_t v;
    std::memcpy(&v, base + 2 * (code - FirstTableCode), sizeof v);
    return v;
}

void SetPrefixAt(uint8_t* base, int code, int value)
{
    int16_t v = static_cast<int16_t>(value);
    std::memcpy(base + 2 * (code - FirstTableCode), &v, sizeof v);
}

void SetPrefix(int code, int value)
{
    SetPrefixAt(PrefixBase(), code, value);
}

}  // namespace

bool PutStagedByte(uint8_t b)
{
    EngineStateRec& s = Engine();
    s.StagingArea[s.StagedCount] = b;
    s.StagedCount = static_cast<int16_t>(s.StagedCount + 1);
    if (s.StagedCount < StagingSize) return true;
    s.StagedCount = 0;
    return WriteOutput(StagingSize);
}

bool FlushStaged()
{
    return WriteOutput(static_cast<uint16_t>(Engine().StagedCount));
}

// Appends n bytes to the staging area, writing it out each time it is full,
// as n calls of PutStagedByte would; false at the first write that fails.
bool PutStagedBytes(const uint8_t* p, int n)
{
    EngineStateRec& s = Engine();
    while (n > 0) {
        int take = StagingSize - s.StagedCount;
        if (take > n) take = n;
        std::memcpy(s.StagingArea + s.StagedCount, p, static_cast<size_t>(take));
        s.StagedCount = static_cast<int16_t>(s.StagedCount + take);
        p += take;
        n -= take;
        if (s.StagedCount == StagingSize) {
            s.StagedCount = 0;
            if (!WriteOutput(StagingSize)) return false;
        }
    }
    return true;
}

void ClearLeafCodes()
{
    EngineStateRec& s = Engine();
    uint8_t* prefixes = PrefixBase();
    int top = s.FreeCodeHead - 1;
    // Every code below FreeCodeHead is in use; those that are no other's
    // prefix (the mark bit of a prefix ignored) are leaves and are freed, and
    // so is any whose prefix, mark bit dropped, is beyond every code. The
    // loops run without branches on the table's contents, which are random.
    static_assert(LastTableCode < 16384, "codes fit below the mark bit");
    uint8_t isPrefix[LastTableCode + 1] = {};
    for (int c = FirstTableCode; c <= top; ++c) {
        uint32_t prefix = static_cast<uint16_t>(PrefixAt(prefixes, c)) & ~ClearMark;
        uint32_t inRange = 0u - static_cast<uint32_t>(prefix <= static_cast<uint32_t>(top));
        isPrefix[prefix & inRange] = 1;  // slot 0 stands for "no code"
    }
    // A kept code loses the mark bit; the freed codes are listed in
    // increasing order, then chained in front of the old free list, so they
    // are reused lowest first. Selected by masks: the compiler would make
    // branches of plain conditions, and they would be mispredicted.
    uint16_t freed[LastTableCode + 1];
    int count = 0;
    for (int c = FirstTableCode; c <= top; ++c) {
        uint8_t* slot = prefixes + 2 * (c - FirstTableCode);
        uint16_t value;
        std::memcpy(&value, slot, sizeof value);
        uint32_t prefix = value & ~ClearMark;
        uint32_t keep = isPrefix[c] & ((prefix - 16384u) >> 31);  // 1 when kept
        uint32_t keepMask = 0u - keep;
        value = static_cast<uint16_t>((prefix & keepMask) | (value & ~keepMask));
        std::memcpy(slot, &value, sizeof value);
        freed[count] = static_cast<uint16_t>(c);
        count += static_cast<int>(keep ^ 1u);
    }
    if (count == 0) return;
    s.FreeCodeHead = static_cast<int16_t>(freed[0]);
    freed[count] = static_cast<uint16_t>(top + 1);
    for (int k = 0; k < count; ++k) SetPrefixAt(prefixes, freed[k], -freed[k + 1]);
}

int16_t UnshrinkEntry()
{
    EngineStateRec& s = Engine();
    // Without the compressed size the end of the code stream cannot be found.
    if (s.PackedSize == StreamedEntrySize) return ExtractUnsupported;
    ResetReader();

    s.StagingArea = s.OutWindow;
    s.PrefixTable = reinterpret_cast<int16_t*>(s.OutWindow + PrefixOffset);
    s.SuffixTable = s.OutWindow + SuffixOffset;
    s.DecodeStack = s.OutWindow + StackOffset;
    std::memset(s.OutWindow, 0, OutWindowSize);
    for (int c = FirstTableCode; c <= LastTableCode; ++c) SetPrefix(c, -(c + 1));
    s.FreeCodeHead = FirstTableCode;
    s.StagedCount = 0;

    uint32_t size = FirstCodeSize;
    // Counted in 64 bits so that no compressed size can overflow it.
    int64_t budget = s.PackedSize * 8 - FirstCodeSize;
    // An entry too short to hold one code (the empty file) decodes to nothing.
    if (budget < 0) return FlushStaged() ? ExtractOk : ExtractWriteFailed;

    int previous = ReadBits(FirstCodeSize);
    uint8_t first = static_cast<uint8_t>(previous);
    if (!PutStagedByte(first)) return ExtractWriteFailed;

    // The loop works on locals; the record's fields are brought up to date
    // before every refill, write, clearing and return.
    uint8_t* const staging = s.StagingArea;
    uint8_t* const prefixes = PrefixBase();
    uint8_t* const suffixes = s.SuffixTable;
    uint8_t* const stack = s.DecodeStack;
    LocalReader r = LoadReader();
    int staged = s.StagedCount;
    int freeHead = s.FreeCodeHead;
    uint32_t mask = BitMask[size];
    // The budget comes from the header; the stream ends where the archive
    // does. Past its end only filler would be decoded, for as long as a
    // hostile size asks, so the loop stops there as the other decoders do.
    bool stop = s.AbortRequested || s.InputExhausted;
    auto sync = [&] {
        s.StagedCount = static_cast<int16_t>(staged);
        s.FreeCodeHead = static_cast<int16_t>(freeHead);
    };
    auto resume = [&] { stop = s.AbortRequested || s.InputExhausted; };
    auto leave = [&](int16_t result) {
        StoreReader(r);
        sync();
        return result;
    };
    // Writes the full staging area; as PutStagedByte, it is emptied whatever the outcome.
    auto flush = [&] {
        staged = 0;
        StoreReader(r);
        sync();
        return WriteOutput(StagingSize);
    };
    // Appends n bytes to the staging area, writing it each time it is full.
    auto stage = [&](const uint8_t* p, int n) {
        while (n > 0) {
            int take = StagingSize - staged;
            if (take > n) take = n;
            std::memcpy(staging + staged, p, static_cast<size_t>(take));
            staged += take;
            p += take;
            n -= take;
            if (staged == StagingSize && !flush()) return false;
        }
        return true;
    };

    while (!stop && size <= budget) {
        RequireLocal(r, size, sync, resume);
        int code = static_cast<int>(r.BitBuf & mask);
        ConsumeLocal(r, size);
        budget -= size;
        if (code == ControlCode) {
            RequireLocal(r, size, sync, resume);
            int control = static_cast<int>(r.BitBuf & mask);
            ConsumeLocal(r, size);
            budget -= size;
            if (control == 1) {
                if (++size > LargestCodeSize) return leave(ExtractBadArchive);
                mask = BitMask[size];
            } else if (control == 2) {
                sync();
                ClearLeafCodes();
                freeHead = s.FreeCodeHead;
            } else {
                return leave(ExtractBadArchive);
            }
            continue;
        }

        if (code < ControlCode) {
            first = static_cast<uint8_t>(code);
            staging[staged++] = first;
            if (staged == StagingSize && !flush()) return leave(ExtractWriteFailed);
        } else {
            int c = code;
            int i = StackTop;
            if (PrefixAt(prefixes, code) < 0) {
                // The code being defined right now: the previous string
                // followed by its own first byte.
                stack[i--] = first;
                c = previous;
            }
            // Its bytes, last first, onto the stack; a chain that meets a
            // free code or outruns the stack (a cycle) is not a string.
            while (c >= FirstTableCode) {
                int16_t prefix = PrefixAt(prefixes, c);
                if (prefix < 0 || i < 0) return leave(ExtractBadArchive);
                stack[i--] = suffixes[c - FirstTableCode];
                c = prefix;
            }
            first = static_cast<uint8_t>(c);
            staging[staged++] = first;
            if (staged == StagingSize && !flush()) return leave(ExtractWriteFailed);
            int n = StackTop - i;
            const uint8_t* from = stack + i + 1;
            if (staged + n < StagingSize) {
                uint8_t* to = staging + staged;
                for (int k = 0; k < n; ++k) to[k] = from[k];
                staged += n;
            } else if (!stage(from, n)) {
                return leave(ExtractWriteFailed);
            }
        }

        if (freeHead <= LastTableCode) {
            int c = freeHead;
            freeHead = -PrefixAt(prefixes, c);
            SetPrefixAt(prefixes, c, previous);
            suffixes[c - FirstTableCode] = first;
        }
        previous = code;
    }
    StoreReader(r);
    sync();

    if (s.AbortRequested) return ExtractAborted;
    if (s.InputExhausted && size <= budget) return ExtractReadFailed;
    return FlushStaged() ? ExtractOk : ExtractWriteFailed;
}

}  // namespace unzip
