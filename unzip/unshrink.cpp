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
// byte-wise rather than through an aligned pointer.
uint8_t* PrefixSlot(int code)
{
    return reinterpret_cast<uint8_t*>(EngineState.PrefixTable) + 2 * (code - FirstTableCode);
}

int16_t PrefixOf(int code)
{
    int16_t v;
    std::memcpy(&v, PrefixSlot(code), sizeof v);
    return v;
}

void SetPrefix(int code, int value)
{
    int16_t v = static_cast<int16_t>(value);
    std::memcpy(PrefixSlot(code), &v, sizeof v);
}

// Pushes the bytes of code's string, last byte first, from stack index i
// down, and gives its first byte; returns the index below the last push, or
// -2 when the chain is not a proper string: it meets a free code, or runs
// longer than the stack can hold (a cycle).
int PushString(int code, int i, uint8_t& first)
{
    EngineStateRec& s = EngineState;
    while (code >= FirstTableCode) {
        int16_t prefix = PrefixOf(code);
        if (prefix < 0 || i < 0) return -2;
        s.DecodeStack[i--] = s.SuffixTable[code - FirstTableCode];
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

void ClearLeafCodes()
{
    EngineStateRec& s = EngineState;
    int top = s.FreeCodeHead - 1;
    // Every code below FreeCodeHead is in use; mark them all, then unmark
    // those that are the prefix of another: what stays marked is a leaf.
    for (int c = FirstTableCode; c <= top; ++c)
        SetPrefix(c, static_cast<uint16_t>(PrefixOf(c)) | ClearMark);
    for (int c = FirstTableCode; c <= top; ++c) {
        int prefix = static_cast<uint16_t>(PrefixOf(c)) & ~ClearMark;
        // Only marked codes are touched: a damaged prefix naming a free code
        // above top must not have its free-list link rewritten.
        if (prefix >= FirstTableCode && prefix <= top)
            SetPrefix(prefix, static_cast<uint16_t>(PrefixOf(prefix)) & ~ClearMark);
    }
    // Freed codes go in front of the old free list, in increasing order, so
    // they are reused lowest first.
    int lastFreed = 0;
    for (int c = FirstTableCode; c <= top; ++c) {
        if (static_cast<uint16_t>(PrefixOf(c)) <= 16383) continue;
        if (lastFreed == 0)
            s.FreeCodeHead = static_cast<int16_t>(c);
        else
            SetPrefix(lastFreed, -c);
        lastFreed = c;
    }
    if (lastFreed != 0) SetPrefix(lastFreed, -(top + 1));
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
            for (int k = i + 1; k <= StackTop; ++k)
                if (!PutStagedByte(s.DecodeStack[k])) return ExtractWriteFailed;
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
