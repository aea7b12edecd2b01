// Input refill, output and the stored copy.
#include <cstring>

#include "packdefs/packdefs.h"
#include "unzip/engine_state.h"

namespace unzip {

using namespace packdefs;

void FillInput()
{
    EngineStateRec& s = Engine();
    // Past the entry's data (with a two-byte allowance): offer the old bytes again as filler.
    if (s.PackedRead > s.PackedSize + 2) {
        s.InputExhausted = true;
        s.InputLast = InputBlockSize - 1;
        s.InputPos = 0;
        return;
    }
    PumpMessages();
    ReportProgress();
    int32_t want = InputBlockSize;
    int32_t pad = 0;
    if (s.DataBounded) {
        // Only the entry's own bytes are fetched: what follows them belongs
        // to another entry or to the directory. The allowance is zeros.
        int64_t data = s.PackedSize - s.PackedRead;
        if (data < want) {
            int64_t allowance = s.PackedSize + 2 - s.PackedRead;
            pad = static_cast<int32_t>((allowance < want ? allowance : want) - (data > 0 ? data : 0));
            want = data > 0 ? static_cast<int32_t>(data) : 0;
        }
    }
    int32_t count = want > 0 ? ReadArchive(s.InputBlock, want) : 0;
    if (count < 0 || (count == 0 && want > 0)) {
        count = InputBlockSize;
        s.InputExhausted = true;
    } else if (count == want && pad > 0) {
        std::memset(s.InputBlock + count, 0, static_cast<size_t>(pad));
        count += pad;
    }
    // Filler at the end of the archive counts too (sizes stay far below the
    // 64-bit range: nothing overflows).
    s.PackedRead += count;
    s.InputLast = count - 1;
    s.InputPos = 0;
}

int32_t ReadArchive(void* buf, int32_t n)
{
    int32_t got = platform::ReadBlock(Engine().ArchiveFile, buf, n);
    return platform::IoResult() == 0 ? got : -1;
}

bool SeekArchive(int64_t pos)
{
    if (pos < 0) return false;
    platform::SeekFile(Engine().ArchiveFile, pos);
    return platform::IoResult() == 0;
}

bool WriteOutput(uint16_t n)
{
    EngineStateRec& s = Engine();
    if (!CountOutput(n)) return false;
    bool ok = s.Output->Write(s.OutWindow, n);
    FoldCrc(s.OutWindow, n);
    return ok;
}

int CopyStoredEntry()
{
    EngineStateRec& s = Engine();
    while (s.PackedRead < s.PackedSize && !s.AbortRequested) {
        int64_t left = s.PackedSize - s.PackedRead;
        int32_t chunk = left > OutWindowSize ? OutWindowSize : static_cast<int32_t>(left);
        int32_t count = ReadArchive(s.OutWindow, chunk);
        if (count != chunk) return ExtractReadFailed;
        if (!WriteOutput(static_cast<uint16_t>(count))) return ExtractWriteFailed;
        s.PackedRead += count;
        PumpMessages();
        ReportProgress();
    }
    return s.AbortRequested ? ExtractAborted : ExtractOk;
}

}  // namespace unzip
