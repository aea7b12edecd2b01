// Keeps the caller's user interface alive and tells its window how far the entry has come.
#include "unzip/engine_state.h"
#include "unzip/unzip.h"

namespace unzip {

namespace {
SETUP_THREAD_LOCAL(const std::atomic<bool>*) t_workerStop = nullptr;
}  // namespace

void SetWorkerStop(const std::atomic<bool>* stop)
{
    if (stop && !t_workerStop) {
        CurrentEngineState = new EngineStateRec();
    } else if (!stop && t_workerStop) {
        delete CurrentEngineState;
        CurrentEngineState = &EngineState;
    }
    t_workerStop = stop;
}

void PumpMessages()
{
    EngineStateRec& s = Engine();
    s.LastActivityTick = platform::GetTickCount();
    // A worker's user interface belongs to another thread; a caller with a
    // callback keeps its own alive.
    if (t_workerStop || s.PumpsNothing) return;
    platform::Message msg;
    while (platform::PeekMessage(msg)) {
        if (s.ProgressWindow != 0 && platform::IsDialogMessage(s.ProgressWindow, msg)) continue;
        platform::TranslateMessage(msg);
        platform::DispatchMessage(msg);
    }
}

void ReportProgress()
{
    EngineStateRec& s = Engine();
    const std::atomic<bool>* stop = s.Stop;
    if (!stop) stop = t_workerStop;
    if (stop && stop->load(std::memory_order_relaxed)) {
        s.AbortRequested = true;
        return;
    }
    if (s.PackedSize == 0) return;
    int32_t percent;
    if (s.PackedRead >= 0 && s.PackedRead <= 1000000 && s.PackedSize <= INT32_MAX) {
        // In 32 bits: a 64-bit division would bring in a library routine on i686.
        percent = static_cast<int32_t>(static_cast<uint32_t>(s.PackedRead) * 100u / static_cast<uint32_t>(s.PackedSize));
    } else {
        // The product would overflow 32 bits; clamp before converting back.
        long double exact = static_cast<long double>(s.PackedRead) * 100 / s.PackedSize;
        percent = exact > 100 ? 100 : exact < 0 ? 0 : static_cast<int32_t>(exact);
    }
    if (percent > 100) percent = 100;
    if (percent < 0) percent = 0;  // only for sizes outside the engine's range
    uint16_t shown = static_cast<uint16_t>(percent);
    if (static_cast<int16_t>(shown) == s.LastPercent) return;
    s.LastPercent = static_cast<int16_t>(shown);
    if (s.Progress) {
        s.Progress(s.ProgressContext, shown);
    } else if (s.ProgressWindow != 0) {
        platform::SendMessage(s.ProgressWindow, platform::WmCommand,
                              static_cast<uintptr_t>(static_cast<intptr_t>(s.ProgressCommand)),
                              reinterpret_cast<intptr_t>(&shown));
        s.AbortRequested = shown == 0xFFFF;
    } else if (s.ProgressCommand != 0 && !stop) {  // a worker has no keyboard of its own
        s.AbortRequested = platform::GetAsyncKeyState(s.ProgressCommand) < 0;
    }
}

}  // namespace unzip
