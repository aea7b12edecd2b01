// A one-line progress bar on a terminal, driven by the engine's progress
// notifications to a window of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "platform/platform.h"

namespace setupzip {

struct ProgressBar {
    std::ostream* Err = nullptr;
    platform::Hwnd Window = 0;  // 0: no bar
    size_t Total = 0;
    size_t Index = 0;
    std::string Name;
    int Percent = -1;
    size_t Drawn = 0;           // characters on the line now
};

constexpr int16_t ProgressCommand = 1;

// Draws nothing unless enabled; the window exists only then.
void StartProgress(ProgressBar& bar, std::ostream& err, bool enabled, size_t total);
void ShowEntry(ProgressBar& bar, size_t index, const std::string& name);
// Removes the bar from the line, so that a message can be written.
void ClearProgress(ProgressBar& bar);
void StopProgress(ProgressBar& bar);

}  // namespace setupzip
