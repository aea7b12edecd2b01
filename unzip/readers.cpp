// Input refill, output and the stored copy.
#include "packdefs/packdefs.h"
#include "unzip/engine_state.h"

namespace unzip {

using namespace packdefs;

void FillInput()
{
    EngineStateRec& s = Engine();
    // Past the entry's data (with a two-byte allowance): offer the old bytes again as filler.
    // Compared in 64 bits: a hostile header may give a size next to the largest.
    if (int64_t(s.PackedRead) > int64_t(s.PackedSize) + 2) {
        s.InputExhausted = true;
        s.InputLast = InputBlockSize - 1;
        s.InputPos = 0;
        return;
    }
    PumpMessages();
    ReportProgress();
    int32_t count = platform::ReadBlock(s.ArchiveFile, s.InputBlock, InputBlockSize);
    if (platform::IoResult() != 0 || count == 0) {
        count = InputBlockSize;
        s.InputExhausted = true;
    }
    // Filler at the end of the archive counts too, but never past the largest count.
    s.PackedRead = count > INT32_MAX - s.PackedRead ? INT32_MAX : s.PackedRead + count;
    s.InputLast = count - 1;
    s.InputPos = 0;
}

bool WriteOutput(uint16_t n)
{
    EngineStateRec& s = Engine();
    int32_t written = platform::WriteBlock(s.OutputFile, s.OutWindow, n);
    bool ok = platform::IoResult() == 0 && written == n;
    FoldCrc(s.OutWindow, n);
    return ok;
}

int CopyStoredEntry()
{
    EngineStateRec& s = Engine();
    while (s.PackedRead < s.PackedSize && !s.AbortRequested) {
        int32_t chunk = s.PackedSize - s.PackedRead;
        if (chunk > OutWindowSize) chunk = OutWindowSize;
        int32_t count = platform::ReadBlock(s.ArchiveFile, s.OutWindow, chunk);
        if (platform::IoResult() != 0 || count != chunk) return ExtractReadFailed;
        if (!WriteOutput(static_cast<uint16_t>(count))) return ExtractWriteFailed;
        s.PackedRead += count;
        PumpMessages();
        ReportProgress();
    }
    return s.AbortRequested ? ExtractAborted : ExtractOk;
}

}  // namespace unzip
