// A same-thread message queue and window table: what the engine's pump and
// progress notifications need of Windows' user32, and no more.
#include "platform/platform.h"

#include <cstring>
#include <deque>
#include <time.h>
#include <vector>

namespace platform {

namespace {

// Travels as raw bytes inside Message::Raw, so it must stay trivially copyable; the assertion
// below checks only its size.
struct QueuedMessage {
    Hwnd Window;
    uint32_t Id;
    uintptr_t WParam;
    intptr_t LParam;
};
static_assert(sizeof(QueuedMessage) <= sizeof(Message::Raw), "message does not fit");

struct WindowEntry {
    WindowProc Proc;
    void* Context;
};

std::deque<QueuedMessage> g_queue;
// Entries are cleared but not erased, so the other handles stay valid; a null Proc marks a free
// entry.
std::vector<WindowEntry> g_windows;  // handle h is g_windows[h - 1]
bool g_keyDown[256];

// Handle 0 is turned down before the subtraction, which would wrap. The pointer is good only until
// g_windows grows.
WindowEntry* Lookup(Hwnd window)
{
    if (window == 0 || window > g_windows.size()) return nullptr;
    WindowEntry& w = g_windows[window - 1];
    return w.Proc ? &w : nullptr;
}

QueuedMessage Unpack(const Message& msg)
{
    QueuedMessage q;
    std::memcpy(&q, msg.Raw, sizeof q);
    return q;
}

}  // namespace

uint32_t GetTickCount()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps to 0 after 2^32 ms, about 49.7 days, so compare times by unsigned subtraction. 5 s and
    // 250000000 ns give 5250.
    return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

int16_t GetAsyncKeyState(int virtualKey)
{
    if (virtualKey < 0 || virtualKey > 255) return 0;
    // -32768 is the top bit alone, the one that means "down now" on Windows.
    return g_keyDown[virtualKey] ? int16_t(-32768) : int16_t(0);
}

void SetSimulatedKeyDown(int virtualKey, bool down)
{
    if (virtualKey >= 0 && virtualKey <= 255) g_keyDown[virtualKey] = down;
}

Hwnd CreateNotifyWindow(WindowProc proc, void* context)
{
    // The lowest free entry is used again: with windows 1 to 3 and 2 destroyed, the next handle is
    // 2.
    for (size_t i = 0; i < g_windows.size(); ++i) {
        if (!g_windows[i].Proc) {
            g_windows[i] = {proc, context};
            return i + 1;
        }
    }
    g_windows.push_back({proc, context});
    return g_windows.size();
}

void DestroyNotifyWindow(Hwnd window)
{
    if (WindowEntry* w = Lookup(window)) *w = {nullptr, nullptr};
    // Messages still queued for it are dropped by DispatchMessage.
}

uint32_t MessageId(const Message& msg) { return Unpack(msg).Id; }

bool PeekMessage(Message& msg)
{
    if (g_queue.empty()) return false;
    // Raw may be larger than the queued message; its remaining bytes become zero.
    std::memset(msg.Raw, 0, sizeof msg.Raw);
    std::memcpy(msg.Raw, &g_queue.front(), sizeof(QueuedMessage));
    g_queue.pop_front();
    return true;
}

// Windows' IsDialogMessage handles every message meant for the dialog itself;
// with no child controls here, that is dispatching it.
bool IsDialogMessage(Hwnd dialog, Message& msg)
{
    QueuedMessage q = Unpack(msg);
    // Lookup also turns down dialog 0, which would otherwise match messages posted to no window,
    // such as WmQuit.
    if (q.Window != dialog || !Lookup(dialog)) return false;
    DispatchMessage(msg);
    return true;
}

void TranslateMessage(const Message&) {}

intptr_t DispatchMessage(const Message& msg)
{
    QueuedMessage q = Unpack(msg);
    WindowEntry* w = Lookup(q.Window);
    // The entry isn't touched once the procedure runs, so the procedure may itself create or
    // destroy windows.
    return w ? w->Proc(q.Window, q.Id, q.WParam, q.LParam, w->Context) : 0;
}

intptr_t SendMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    WindowEntry* w = Lookup(window);
    return w ? w->Proc(window, message, wParam, lParam, w->Context) : 0;
}

bool PostMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Window 0 is allowed, but DispatchMessage returns 0 for such a message: the pump has to
    // recognize it by MessageId.
    if (window != 0 && !Lookup(window)) return false;
    g_queue.push_back({window, message, wParam, lParam});
    return true;
}

void PostQuitMessage(int exitCode)
{
    // Queued behind what is already waiting, so earlier messages come out first.
    g_queue.push_back({0, WmQuit, static_cast<uintptr_t>(exitCode), 0});
}

}  // namespace platform
