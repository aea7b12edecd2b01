// Decoder of method 1 (Shrinking): LZW with 9- to 13-bit codes whose width
// grows, and whose leaf codes are cleared, only when the stream says so.
// The dictionary, the decode stack and the output staging all live in
// OutWindow, so nothing is allocated.
#include <cstring>

#include "packdefs/packdefs.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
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
constexpr int32_t StreamedSizeMarker = 0x7FFFFF9B;
constexpr uint16_t ClearMark = 0x8000;

// The prefix table starts at an odd offset, so its 16-bit entries are moved
// byte-wise rather than through an aligned pointer. Loops take the table's
// address once: their byte stores could otherwise change it, for all the
// compiler knows, and it would be fetched again at every step.
uint8_t* PrefixBase()
{
    return reinterpret_cast<uint8_t*>(EngineState.PrefixTable);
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

int16_t PrefixOf(int code)
{
    return PrefixAt(PrefixBase(), code);
}

void SetPrefix(int code, int value)
{
    SetPrefixAt(PrefixBase(), code, value);
}

// Pushes the bytes of code's string, last byte first, from stack index i
// down, and gives its first byte; returns the index below the last push, or
// -2 when the chain is not a proper string: it meets a free code, or runs
// longer than the stack can hold (a cycle).
int PushString(int code, int i, uint8_t& first)
{
    const uint8_t* prefixes = PrefixBase();
    const uint8_t* suffixes = EngineState.SuffixTable;
    uint8_t* stack = EngineState.DecodeStack;
    while (code >= FirstTableCode) {
        int16_t prefix = PrefixAt(prefixes, code);
        if (prefix < 0 || i < 0) return -2;
        stack[i--] = suffixes[code - FirstTableCode];
        code = prefix;
    }
    first = static_cast<uint8_t>(code);
    return i;
}

}  // namespace

bool PutStagedByte(uint8_t b)
{
    EngineStateRec& s = EngineState;
    s.StagingArea[s.StagedCount] = b;
    s.StagedCount = static_cast<int16_t>(s.StagedCount + 1);
    if (s.StagedCount < StagingSize) return true;
    s.StagedCount = 0;
    return WriteOutput(StagingSize);
}

bool FlushStaged()
{
    return WriteOutput(static_cast<uint16_t>(EngineState.StagedCount));
}

// Appends n bytes to the staging area, writing it out each time it is full,
// as n calls of PutStagedByte would; false at the first write that fails.
bool PutStagedBytes(const uint8_t* p, int n)
{
    EngineStateRec& s = EngineState;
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
    EngineStateRec& s = EngineState;
    uint8_t* prefixes = PrefixBase();
    int top = s.FreeCodeHead - 1;
    // Every code below FreeCodeHead is in use; those that are no other's
    // prefix (the mark bit of a prefix ignored) are leaves and are freed, and
    // so is any whose prefix, mark bit dropped, is beyond every code. The
    // loops run without branches on the table's contents, which are random.
    static_assert(LastTableCode < 16384, "codes fit below the mark bit");
    bool isPrefix[LastTableCode + 1] = {};
    for (int c = FirstTableCode; c <= top; ++c) {
        int prefix = static_cast<uint16_t>(PrefixAt(prefixes, c)) & ~ClearMark;
        isPrefix[prefix <= top ? prefix : 0] = true;  // slot 0 stands for "no code"
    }
    // Freed codes go in front of the old free list, in increasing order, so
    // they are reused lowest first: each one's link goes into the previous
    // freed code, the first one's into head.
    uint8_t head[2] = {};
    uint8_t* link = head;
    for (int c = FirstTableCode; c <= top; ++c) {
        uint8_t* slot = prefixes + 2 * (c - FirstTableCode);
        int prefix = static_cast<uint16_t>(PrefixAt(prefixes, c)) & ~ClearMark;
        bool keep = isPrefix[c] && prefix <= 16383;
        int16_t value = static_cast<int16_t>(keep ? prefix : -c);
        std::memcpy(keep ? slot : link, &value, sizeof value);
        link = keep ? link : slot;
    }
    if (link != head) {
        int16_t first;
        std::memcpy(&first, head, sizeof first);
        s.FreeCodeHead = static_cast<int16_t>(-first);
        int16_t end = static_cast<int16_t>(-(top + 1));
        std::memcpy(link, &end, sizeof end);
    }
}

int16_t UnshrinkEntry()
{
    EngineStateRec& s = EngineState;
    // Without the compressed size the end of the code stream cannot be found.
    if (s.PackedSize == StreamedSizeMarker) return ExtractUnsupported;
    ResetReader();

    s.StagingArea = s.OutWindow;
    s.PrefixTable = reinterpret_cast<int16_t*>(s.OutWindow + PrefixOffset);
    s.SuffixTable = s.OutWindow + SuffixOffset;
    s.DecodeStack = s.OutWindow + StackOffset;
    std::memset(s.OutWindow, 0, OutWindowSize);
    for (int c = FirstTableCode; c <= LastTableCode; ++c) SetPrefix(c, -(c + 1));
    s.FreeCodeHead = FirstTableCode;
    s.StagedCount = 0;

    uint8_t size = FirstCodeSize;
    // Counted in 64 bits so that no compressed size can overflow it.
    int64_t budget = static_cast<int64_t>(s.PackedSize) * 8 - FirstCodeSize;
    // An entry too short to hold one code (the empty file) decodes to nothing.
    if (budget < 0) return FlushStaged() ? ExtractOk : ExtractWriteFailed;

    int previous = ReadBits(size);
    uint8_t first = static_cast<uint8_t>(previous);
    if (!PutStagedByte(first)) return ExtractWriteFailed;

    // The budget comes from the header; the stream ends where the archive
    // does. Past its end only filler would be decoded, for as long as a
    // hostile size asks, so the loop stops there as the other decoders do.
    while (!s.AbortRequested && !s.InputExhausted && size <= budget) {
        int code = ReadBits(size);
        budget -= size;
        if (code == ControlCode) {
            int control = ReadBits(size);
            budget -= size;
            if (control == 1) {
                if (++size > LargestCodeSize) return ExtractBadArchive;
            } else if (control == 2) {
                ClearLeafCodes();
            } else {
                return ExtractBadArchive;
            }
            continue;
        }

        if (code < ControlCode) {
            first = static_cast<uint8_t>(code);
            if (!PutStagedByte(first)) return ExtractWriteFailed;
        } else {
            int start = code;
            int i = StackTop;
            if (PrefixOf(code) < 0) {
                // The code being defined right now: the previous string
                // followed by its own first byte.
                s.DecodeStack[i--] = first;
                start = previous;
            }
            i = PushString(start, i, first);
            if (i == -2) return ExtractBadArchive;
            if (!PutStagedByte(first)) return ExtractWriteFailed;
            if (!PutStagedBytes(s.DecodeStack + i + 1, StackTop - i)) return ExtractWriteFailed;
        }

        if (s.FreeCodeHead <= LastTableCode) {
            int c = s.FreeCodeHead;
            s.FreeCodeHead = static_cast<int16_t>(-PrefixOf(c));
            SetPrefix(c, previous);
            s.SuffixTable[c - FirstTableCode] = first;
        }
        previous = code;
    }

    if (s.AbortRequested) return ExtractAborted;
    if (s.InputExhausted && size <= budget) return ExtractReadFailed;
    return FlushStaged() ? ExtractOk : ExtractWriteFailed;
}

}  // namespace unzip
