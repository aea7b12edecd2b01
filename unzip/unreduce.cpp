// Decoder of methods 2 to 5 (Reducing with factors 1 to 4): bytes coded by
// follower sets, then an escape-coded sliding-dictionary stream in which the
// byte 144 introduces either a literal 144 or a match.
#include <cstring>
#include <new>

#include "packdefs/packdefs.h"
#include "unzip/decoders.h"
#include "unzip/engine_state.h"
#include "unzip/local_reader.h"
#include "unzip/unreduce.h"

namespace unzip {

using namespace packdefs;

// Indexed by the factor; factor 0 is never used.
const int32_t ReduceLengthMask[5] = {0, 127, 63, 31, 15};
const int32_t ReduceDistanceShift[5] = {0, 7, 6, 5, 4};
const int32_t ReduceDistanceMask[5] = {0, 1, 3, 7, 15};

// Bits that name an index into a follower set of length n: ceil(log2 n), at least 1.
const uint8_t FollowerIndexBits[256] = {
    8, 1, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

namespace {

constexpr int FollowerSetSlots = 64;
constexpr int FollowerTableEntries = 256 * FollowerSetSlots;
constexpr uint16_t WindowSize = 16384;
constexpr uint8_t Escape = 144;

enum ExpandState { Plain, AfterEscape, LongLength, Distance };

// The window pass and write position, shared by the output and copy steps.
struct Window {
    uint8_t* Bytes;
    uint16_t WritePos;
    bool FirstPass;  // positions not yet written in this entry read as zero
};

void ReleaseFollowerTable()
{
    delete[] Engine().FollowerTable;
    Engine().FollowerTable = nullptr;
}

bool FlushWindow(Window& w)
{
    if (!WriteOutput(WindowSize)) return false;
    w.WritePos = 0;
    w.FirstPass = false;
    return true;
}

// False when the window was full and its flush failed.
bool OutputByte(Window& w, uint8_t b)
{
    w.Bytes[w.WritePos++] = b;
    return w.WritePos < WindowSize || FlushWindow(w);
}

// The next byte of the intermediate stream, coded by the follower set of last.
template <class Sync, class Resume>
inline uint8_t NextIntermediateByte(LocalReader& r, uint8_t last, Sync&& sync, Resume&& resume)
{
    const EngineStateRec& s = Engine();
    uint32_t n = s.FollowerCounts[last];
    if (n != 0) {
        RequireLocal(r, 1, sync, resume);
        uint32_t literal = r.BitBuf & 1;
        ConsumeLocal(r, 1);
        if (literal == 0) {
            uint32_t k = FollowerIndexBits[n];
            RequireLocal(r, k, sync, resume);
            uint32_t index = r.BitBuf & BitMask[k];
            ConsumeLocal(r, k);
            return index < n ? static_cast<uint8_t>(s.FollowerTable[last * FollowerSetSlots + index]) : 0;
        }
    }
    RequireLocal(r, 8, sync, resume);
    uint8_t b = static_cast<uint8_t>(r.BitBuf);
    ConsumeLocal(r, 8);
    return b;
}

// Copies length bytes from distance back; false when a window flush fails.
bool CopyMatch(Window& w, uint32_t length, uint32_t distance)
{
    uint16_t source = static_cast<uint16_t>(w.WritePos - distance);
    while (length > 0) {
        source &= WindowSize - 1;
        uint32_t chunk = WindowSize - (source > w.WritePos ? source : w.WritePos);
        if (chunk > length) chunk = length;
        length -= chunk;
        uint8_t* to = w.Bytes + w.WritePos;
        const uint8_t* from = w.Bytes + source;
        if (w.FirstPass && w.WritePos <= source) {
            std::memset(to, 0, chunk);  // before the entry's first byte
        } else if (static_cast<int32_t>(w.WritePos) - source < static_cast<int32_t>(chunk)) {
            // Overlapping: a distance shorter than the chunk repeats what was just written.
            for (uint32_t k = 0; k < chunk; ++k) to[k] = from[k];
        } else {
            std::memcpy(to, from, chunk);
        }
        w.WritePos = static_cast<uint16_t>(w.WritePos + chunk);
        source = static_cast<uint16_t>(source + chunk);
        if (w.WritePos == WindowSize && !FlushWindow(w)) return false;
    }
    return true;
}

}  // namespace

void ReadFollowerSets()
{
    EngineStateRec& s = Engine();
    for (int i = 255; i >= 0; --i) {
        uint8_t n = static_cast<uint8_t>(ReadBits(6));
        s.FollowerCounts[i] = n;
        for (int j = 0; j < n; ++j) s.FollowerTable[i * FollowerSetSlots + j] = ReadBits(8);
    }
}

int UnreduceEntry(uint16_t method)
{
    EngineStateRec& s = Engine();
    s.InputExhausted = false;
    ResetReader();
    s.FollowerTable = new (std::nothrow) uint16_t[FollowerTableEntries]();
    // Nothing can be decoded without the table; the output cannot be made.
    if (!s.FollowerTable) return ExtractWriteFailed;
    s.ReduceFactor = method - 1;
    ReadFollowerSets();

    const int32_t lengthMask = ReduceLengthMask[s.ReduceFactor];
    const int32_t distanceShift = ReduceDistanceShift[s.ReduceFactor];
    const int32_t distanceMask = ReduceDistanceMask[s.ReduceFactor];
    Window w{s.OutWindow, 0, true};
    int64_t remaining = s.UnpackedSize;
    uint8_t last = 0;
    uint8_t v = 0;
    uint32_t length = 0;
    ExpandState state = Plain;

    // The loop works on a local copy of the reader, put back before every
    // refill and write and at the end.
    LocalReader r = LoadReader();
    // An abort request stops it as it stops the other decoders.
    bool stop = s.InputExhausted || s.AbortRequested;
    auto sync = [] {};
    auto resume = [&] { stop = s.InputExhausted || s.AbortRequested; };
    while (remaining > 0 && !stop) {
        uint8_t c = NextIntermediateByte(r, last, sync, resume);
        bool written = true;
        switch (state) {
        case Plain:
            if (c == Escape) {
                state = AfterEscape;
                break;
            }
            --remaining;
            w.Bytes[w.WritePos++] = c;
            if (w.WritePos == WindowSize) {
                StoreReader(r);
                written = FlushWindow(w);
            }
            break;
        case AfterEscape:
            if (c == 0) {
                --remaining;
                StoreReader(r);
                written = OutputByte(w, Escape);
                state = Plain;
                break;
            }
            v = c;
            length = v & lengthMask;
            state = static_cast<int32_t>(length) == lengthMask ? LongLength : Distance;
            break;
        case LongLength:
            length += c;
            state = Distance;
            break;
        case Distance: {
            uint32_t matchLength = length + 3;
            uint32_t distance = ((v >> distanceShift) & distanceMask) * 256 + c + 1;
            // A match longer than the bytes still expected is written whole.
            remaining -= static_cast<int32_t>(matchLength);
            StoreReader(r);
            written = CopyMatch(w, matchLength, distance);
            state = Plain;
            break;
        }
        }
        if (!written) {
            ReleaseFollowerTable();
            return ExtractWriteFailed;
        }
        last = c;
    }
    StoreReader(r);

    if (s.AbortRequested) {
        ReleaseFollowerTable();
        return ExtractAborted;
    }
    bool flushed = WriteOutput(w.WritePos);
    ReleaseFollowerTable();
    return flushed ? ExtractOk : ExtractWriteFailed;
}

}  // namespace unzip
