// The unpack's progress window on POSIX: a window of the message layer
// (so that tests press its Cancel by posting IdCancel to it) that draws a
// line on standard output when that is a terminal.
#include "platform/launcher_platform.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"

namespace platform {

namespace {

struct ProgressState {
    Hwnd Window;
    WindowProc Proc;
    void* Context;
    std::string Caption;
    std::string Text;
    int Percent;
    bool Drawn;
};

std::vector<ProgressState*> g_progress;

// Runs on whichever thread sends to the window: it reads only what never changes.
intptr_t Forward(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam, void* context)
{
    auto* state = static_cast<ProgressState*>(context);
    return message == WmCommand ? state->Proc(window, message, wParam, lParam, state->Context) : 0;
}

ProgressState* Find(Hwnd window)
{
    for (ProgressState* state : g_progress)
        if (state->Window == window) return state;
    return nullptr;
}

void Draw(ProgressState& state)
{
    std::string line = "\r" + state.Caption + "  " + std::to_string(state.Percent) + "%  " + state.Text;
    // Cut to a common terminal's width; clear what a longer line left.
    if (line.size() > 79) line.resize(79);
    line.append(79 - line.size(), ' ');
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    state.Drawn = true;
}

}  // namespace

Hwnd OpenProgressWindow(const char* caption, WindowProc proc, void* context)
{
    auto* state = new ProgressState{0, proc, context, caption ? caption : "", "", -1, false};
    state->Window = CreateNotifyWindow(&Forward, state);
    g_progress.push_back(state);
    return state->Window;
}

void ShowProgress(Hwnd window, uint32_t permille, const char* text)
{
    ProgressState* state = Find(window);
    if (!state) return;
    int percent = static_cast<int>((permille > 1000 ? 1000 : permille) / 10);
    bool changed = percent != state->Percent || (text && state->Text != text);
    state->Percent = percent;
    if (text) state->Text = text;
    if (changed && StdoutIsTerminal()) Draw(*state);
}

void CloseProgressWindow(Hwnd window)
{
    ProgressState* state = Find(window);
    if (!state) return;
    if (state->Drawn) {
        std::fputs(("\r" + std::string(79, ' ') + "\r").c_str(), stdout);
        std::fflush(stdout);
    }
    DestroyNotifyWindow(window);
    for (size_t i = 0; i < g_progress.size(); ++i)
        if (g_progress[i] == state) g_progress.erase(g_progress.begin() + static_cast<long>(i));
    delete state;
}

}  // namespace platform
