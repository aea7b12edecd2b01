#include "tools/setupzip/progress_bar.h"

#include <cstdio>

namespace setupzip {

namespace {

constexpr int kBarWidth = 24;
constexpr size_t kNameWidth = 40;

void Draw(ProgressBar& bar)
{
    if (bar.Window == 0) return;
    size_t total = bar.Total ? bar.Total : 1;
    int percent = bar.Percent < 0 ? 0 : bar.Percent;
    // The whole archive: entries done plus the share of the current one.
    size_t filled = (bar.Index * 100 + static_cast<size_t>(percent)) * kBarWidth / (total * 100);
    std::string line = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    char counts[48];
    std::snprintf(counts, sizeof counts, "%3d%% %zu/%zu ", percent, bar.Index + 1, bar.Total);
    line += counts;
    line += bar.Name.size() > kNameWidth ? "..." + bar.Name.substr(bar.Name.size() - (kNameWidth - 3)) : bar.Name;
    size_t width = line.size() - 1;
    if (width < bar.Drawn) line += std::string(bar.Drawn - width, ' ');
    bar.Drawn = width;
    *bar.Err << line << std::flush;
}

intptr_t BarProc(platform::Hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, void* context)
{
    auto& bar = *static_cast<ProgressBar*>(context);
    if (message == platform::WmCommand && static_cast<int16_t>(wParam) == ProgressCommand && lParam != 0) {
        int percent = *reinterpret_cast<const uint16_t*>(lParam);
        if (percent <= 100 && percent != bar.Percent) {
            bar.Percent = percent;
            Draw(bar);
        }
    }
    return 0;
}

}  // namespace

void StartProgress(ProgressBar& bar, std::ostream& err, bool enabled, size_t total)
{
    bar.Err = &err;
    bar.Total = total;
    if (enabled) bar.Window = platform::CreateNotifyWindow(&BarProc, &bar);
}

void ShowEntry(ProgressBar& bar, size_t index, const std::string& name)
{
    bar.Index = index;
    bar.Name = name;
    bar.Percent = 0;
    Draw(bar);
}

void ClearProgress(ProgressBar& bar)
{
    if (bar.Window == 0 || bar.Drawn == 0) return;
    *bar.Err << "\r" << std::string(bar.Drawn, ' ') << "\r" << std::flush;
    bar.Drawn = 0;
}

void StopProgress(ProgressBar& bar)
{
    ClearProgress(bar);
    if (bar.Window != 0) platform::DestroyNotifyWindow(bar.Window);
    bar.Window = 0;
}

}  // namespace setupzip
