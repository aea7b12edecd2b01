// A one-line progress bar on a terminal, driven by the engine's progress
// reports: percent and bar over the bytes of the whole run, entries done of
// all, MB/s, time left and the current name, never wider than the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "tools/setupzip/archive.h"

namespace setupzip {

struct ProgressBar {
    std::ostream* Err = nullptr;
    bool Enabled = false;
    int Columns = 0;          // the terminal's width; 0: ask the terminal at every redraw
    uint32_t RedrawMs = 100;  // least time between redraws
    size_t Total = 0;         // entries of the run
    size_t Done = 0;
    uint64_t TotalPacked = 0;  // compressed bytes of the run, what the engine's percent counts
    uint64_t DonePacked = 0;
    uint64_t DoneSize = 0;     // bytes written by entries done
    uint64_t EntryPacked = 0;
    uint64_t EntrySize = 0;
    std::string Name;          // shown, escaped
    int Percent = 0;           // of the current entry
    uint32_t StartTick = 0;
    uint32_t LastDrawTick = 0;
    bool DrawnOnce = false;
    size_t Drawn = 0;          // columns on the line now
};

// The bar is drawn only when enabled.
void StartProgress(ProgressBar& bar, std::ostream& err, bool enabled, size_t entries, uint64_t packedBytes);
void StartEntry(ProgressBar& bar, const packdefs::ArchiveEntry& e);
void FinishEntry(ProgressBar& bar);
// The current entry percent done.
void AdvanceEntry(ProgressBar& bar, int percent);
// Removes the bar from the line, so that a message can be written.
void ClearProgress(ProgressBar& bar);
void StopProgress(ProgressBar& bar);
// The line for these figures, at most width columns (for tests).
std::string ProgressLine(const ProgressBar& bar, uint32_t elapsedMs, size_t width);

}  // namespace setupzip
