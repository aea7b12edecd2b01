#include "tools/setupzip/progress_bar.h"

#include <cstdio>

#include "platform/console.h"
#include "tools/setupzip/terminal_text.h"

namespace setupzip {

namespace {

constexpr size_t kAssumedColumns = 80;
constexpr size_t kNarrowestBar = 10;
constexpr size_t kWidestBar = 30;
constexpr size_t kShortestName = 8;

// 75 gives "1:15" and 3725 gives "1:02:05".
std::string Duration(uint64_t seconds)
{
    char buf[32];
    if (seconds >= 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    else
        std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(seconds / 60), static_cast<unsigned>(seconds % 60));
    return buf;
}

void Draw(ProgressBar& bar, bool always)
{
    if (!bar.Enabled) return;
    uint32_t now = platform::GetTickCount();
    // Unsigned subtraction keeps the interval right when the tick counter wraps. DrawnOnce lets
    // the first draw through without waiting.
    if (!always && bar.DrawnOnce && now - bar.LastDrawTick < bar.RedrawMs) return;
    bar.DrawnOnce = true;
    bar.LastDrawTick = now;
    size_t columns = bar.Columns > 0 ? static_cast<size_t>(bar.Columns) : static_cast<size_t>(platform::TerminalColumns());
    if (columns == 0) columns = kAssumedColumns;
    // The last column is left free: a terminal that wraps there would move the bar to a new line.
    std::string line = ProgressLine(bar, now - bar.StartTick, columns - 1);
    size_t width = DisplayWidth(line);
    std::string text = "\r" + line;
    // Blanks cover the rest of a longer old line: 60 columns before and 52 now need 8.
    if (width < bar.Drawn) text += std::string(bar.Drawn - width, ' ');
    bar.Drawn = width;
    *bar.Err << text << std::flush;
}

}  // namespace

std::string ProgressLine(const ProgressBar& bar, uint32_t elapsedMs, size_t width)
{
    uint64_t packed = bar.DonePacked + bar.EntryPacked / 100 * static_cast<uint64_t>(bar.Percent) +
                      bar.EntryPacked % 100 * static_cast<uint64_t>(bar.Percent) / 100;
    uint64_t written = bar.DoneSize + bar.EntrySize / 100 * static_cast<uint64_t>(bar.Percent) +
                       bar.EntrySize % 100 * static_cast<uint64_t>(bar.Percent) / 100;
    double fraction = bar.TotalPacked ? double(packed) / double(bar.TotalPacked)
                                      : bar.Total ? double(bar.Done) / double(bar.Total) : 1.0;
    if (fraction > 1) fraction = 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%3d%%", static_cast<int>(fraction * 100));
    std::string percent = buf;
    std::snprintf(buf, sizeof buf, "%zu/%zu", bar.Done, bar.Total);
    std::string counts = buf;
    std::string rate, left;
    if (elapsedMs >= 1000) {
        std::snprintf(buf, sizeof buf, "%.1f MB/s", double(written) / 1e6 / (elapsedMs / 1000.0));
        rate = buf;
        if (fraction > 0 && fraction < 1)
            left = Duration(static_cast<uint64_t>(elapsedMs / 1000.0 * (1 - fraction) / fraction + 0.5)) + " left";
    }

    // The parts in the order they give way when the terminal is narrow.
    if (width < percent.size()) return std::string();
    size_t used = percent.size();
    auto fits = [&](const std::string& part) { return !part.empty() && used + 2 + part.size() <= width; };
    bool withCounts = fits(counts);
    if (withCounts) used += 2 + counts.size();
    bool withRate = withCounts && fits(rate);
    if (withRate) used += 2 + rate.size();
    bool withLeft = withRate && fits(left);
    if (withLeft) used += 2 + left.size();
    size_t barWidth = 0;
    if (used + 3 + kNarrowestBar <= width) {
        barWidth = width - used - 3;
        size_t wanted = width / 4 < kWidestBar ? width / 4 : kWidestBar;
        if (barWidth > wanted) barWidth = wanted < kNarrowestBar ? kNarrowestBar : wanted;
        used += barWidth + 3;
    }
    std::string line;
    if (barWidth) {
        size_t filled = static_cast<size_t>(fraction * double(barWidth));
        line = "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] ";
    }
    line += percent;
    if (withCounts) line += "  " + counts;
    if (withRate) line += "  " + rate;
    if (withLeft) line += "  " + left;
    if (!bar.Name.empty() && used + 2 + kShortestName <= width) line += "  " + CutToWidth(bar.Name, width - used - 2);
    return line;
}

void StartProgress(ProgressBar& bar, std::ostream& err, bool enabled, size_t entries, uint64_t packedBytes)
{
    bar.Err = &err;
    bar.Enabled = enabled;
    bar.Total = entries;
    bar.TotalPacked = packedBytes;
    bar.StartTick = platform::GetTickCount();
}

void StartEntry(ProgressBar& bar, const packdefs::ArchiveEntry& e)
{
    bar.EntryPacked = e.CompressedSize;
    bar.EntrySize = e.UncompressedSize;
    bar.Percent = 0;
    if (!bar.Enabled) return;
    bar.Name = EscapeText(e.Name);
    Draw(bar, false);
}

void FinishEntry(ProgressBar& bar)
{
    bar.Done += 1;
    bar.DonePacked += bar.EntryPacked;
    bar.DoneSize += bar.EntrySize;
    // Zeroed because the sizes are now in the totals, and ProgressLine would otherwise count them
    // twice.
    bar.EntryPacked = bar.EntrySize = 0;
    bar.Percent = 0;
}

void AdvanceEntry(ProgressBar& bar, int percent)
{
    if (percent == bar.Percent) return;
    bar.Percent = percent > 100 ? 100 : percent;
    Draw(bar, false);
}

void ClearProgress(ProgressBar& bar)
{
    if (!bar.Enabled || bar.Drawn == 0) return;
    *bar.Err << "\r" << std::string(bar.Drawn, ' ') << "\r" << std::flush;
    // The next Draw then has nothing to pad over, and a second clear does nothing.
    bar.Drawn = 0;
}

void StopProgress(ProgressBar& bar)
{
    ClearProgress(bar);
}

}  // namespace setupzip
