// The engine's one process-wide state record and the readers and writer that
// every decoder goes through.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "packdefs/packdefs.h"
#include "platform/platform.h"
#include "platform/sink.h"
#include "platform/threads.h"

namespace unzip {

constexpr int OutWindowSize = 32768;
constexpr int InputBlockSize = 2048;
// PackedSize and UnpackedSize of a streamed entry whose sizes only its data
// descriptor gives: "until the decoder stops". Beyond any real size, with
// room above it for the reader's allowance.
constexpr int64_t StreamedEntrySize = INT64_MAX / 2;
using packdefs::LargestEntrySize;

struct EngineStateRec {
    uint8_t* OutWindow;           // per entry: output window, dictionary, stored-copy buffer
    bool EngineBusy;
    uint32_t LastActivityTick;    // tick of the latest pump; 0 = never pumped
    uint8_t InputBlock[InputBlockSize];
    int16_t InputPos;             // next unread byte of InputBlock
    int32_t InputLast;            // last valid byte of InputBlock; -1 = empty
    uint16_t ProgressWindow;      // 0 = none
    int16_t ProgressCommand;      // command id, or with no window the abort key
    uint16_t WinPos;              // decoded bytes waiting in OutWindow
    uint32_t BitBuf;              // bit 0 is the next bit of the stream
    uint8_t BitCount;
    platform::FileRec ArchiveFile;
    platform::Sink* Output;       // where the entry's bytes go, the caller's
    // 64-bit: entries pass 2 and 4 GiB. Looked at once a block, never a byte.
    int64_t PackedSize;
    int64_t PackedRead;           // fetched so far (runs ahead of the decoder)
    int64_t UnpackedSize;
    int16_t LastPercent;
    uint32_t CrcValue;
    uint16_t EntryFlags;
    bool AbortRequested;
    bool InputExhausted;          // ran past the entry's data or the archive's end
    // The central directory gave the sizes: no byte beyond the entry's data is fetched.
    bool DataBounded;
    uint64_t OutputCount;         // decoded bytes handed to the output so far
    uint64_t OutputLimit;         // the declared size, where LimitOutput
    bool LimitOutput;             // false: no size is known (a streamed entry, a decoder run alone)
    bool SizeExceeded;            // the entry decoded to more than it declares
    char* TokenCursor;            // unused: the folder walk names folders by their whole path

    // Unshrink's work fields (all inside OutWindow).
    uint8_t* StagingArea;
    int16_t* PrefixTable;
    uint8_t* SuffixTable;
    uint8_t* DecodeStack;
    int16_t FreeCodeHead;
    int16_t StagedCount;

    // Unreduce's work fields.
    uint16_t* FollowerTable;
    uint8_t FollowerCounts[256];
    int32_t ReduceFactor;

    // The caller's progress callback and stop flag (null: none), and whether
    // the caller keeps its user interface alive itself: then the thread's
    // messages are not pumped, as they are for the window protocol's callers.
    void (*Progress)(void* context, int percent);
    void* ProgressContext;
    const std::atomic<bool>* Stop;
    bool PumpsNothing;
};

// The process's record: the one a program on one thread uses, and the main
// thread's. A worker of a parallel extraction has its own (SetWorkerStop).
extern EngineStateRec EngineState;
extern SETUP_THREAD_LOCAL(EngineStateRec*) CurrentEngineState;

// The calling thread's record: the engine reaches its state only through it.
// A call costs a function call on Windows: loops fetch it once.
inline EngineStateRec& Engine() { return *CurrentEngineState; }

// BitMask[i] = 2^i - 1.
extern const uint16_t BitMask[17];

void FoldCrc(const uint8_t* data, int32_t n);

// Counts n more decoded bytes before they are written: false (and
// SizeExceeded) once they pass the declared size, so a lying entry stops at
// once rather than filling the disk.
inline bool CountOutput(uint32_t n)
{
    EngineStateRec& s = Engine();
    s.OutputCount += n;
    if (!s.LimitOutput || s.OutputCount <= s.OutputLimit) return true;
    s.SizeExceeded = true;
    return false;
}
// The CRC-32 register update behind FoldCrc (no preset, no inversion), and its
// table-only form that the fast path is checked against.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t n);
uint32_t UpdateCrc32Portable(uint32_t crc, const uint8_t* data, size_t n);
void FillInput();
// The archive's bytes from its position on, from the file or from memory:
// the count read (short at the end), -1 when the read failed.
int32_t ReadArchive(void* buf, int32_t n);
// False for a position no read can start from.
bool SeekArchive(int64_t pos);
bool WriteOutput(uint16_t n);
int CopyStoredEntry();

// Puts the reader in its empty state.
inline void ResetReader()
{
    EngineStateRec& s = Engine();
    s.InputPos = 0;
    s.InputLast = -1;
    s.BitBuf = 0;
    s.BitCount = 0;
}

inline void NextInputByte(uint8_t& b)
{
    EngineStateRec& s = Engine();
    if (s.InputPos > s.InputLast) FillInput();
    b = s.InputBlock[s.InputPos];
    s.InputPos = static_cast<int16_t>(s.InputPos + 1);
}

// Makes BitCount >= n (n <= 25) by appending whole bytes.
inline void RequireBits(uint8_t n)
{
    EngineStateRec& s = Engine();
    while (s.BitCount < n) {
        if (s.InputPos > s.InputLast) FillInput();
        s.BitBuf |= static_cast<uint32_t>(s.InputBlock[s.InputPos]) << s.BitCount;
        s.InputPos = static_cast<int16_t>(s.InputPos + 1);
        s.BitCount = static_cast<uint8_t>(s.BitCount + 8);
    }
}

inline void ConsumeBits(uint8_t n)
{
    EngineStateRec& s = Engine();
    s.BitBuf = n >= 32 ? 0 : s.BitBuf >> n;
    s.BitCount = static_cast<uint8_t>(s.BitCount - n);
}

// Reads an n-bit field (n <= 16), least significant bit first.
inline uint16_t ReadBits(uint8_t n)
{
    RequireBits(n);
    uint16_t v = static_cast<uint16_t>(Engine().BitBuf & BitMask[n]);
    ConsumeBits(n);
    return v;
}

// Message pump and progress (progress.cpp).
void PumpMessages();
void ReportProgress();

}  // namespace unzip
