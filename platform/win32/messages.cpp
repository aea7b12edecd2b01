// The thread's message queue and our notify windows: the real user32 calls.
#include "platform/platform.h"

#include <cstring>
#include "platform/win32/win.h"

namespace platform {

namespace {

static_assert(sizeof(MSG) <= sizeof(Message::Raw), "MSG does not fit");

// Allocated for each window and reached through its user data; the window owns it once created.
struct WindowData {
    WindowProc Proc;
    void* Context;
};

const char* const kClassName = "SetupNotifyWindow";

LRESULT CALLBACK NotifyWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        // The last argument of CreateWindowExA arrives here, and is stored so that later messages
        // find their WindowData.
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* data = reinterpret_cast<WindowData*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // Messages that come before WM_NCCREATE find no data and get the default handling. Creation
    // and final destruction are kept from Proc.
    if (data && data->Proc && message != WM_NCCREATE && message != WM_NCDESTROY)
        return data->Proc(reinterpret_cast<Hwnd>(hwnd), message, wParam, lParam, data->Context);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        // WM_NCDESTROY is the last message a window gets, so nothing can use the data after this.
        delete data;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

const MSG& AsMsg(const Message& msg) { return *reinterpret_cast<const MSG*>(msg.Raw); }
MSG& AsMsg(Message& msg) { return *reinterpret_cast<MSG*>(msg.Raw); }

// The engine keeps a window handle in 16 bits, as Windows allows for its user
// handles; widen it back to a full handle here.
HWND Full(Hwnd window) { return reinterpret_cast<HWND>(window); }

}  // namespace

uint32_t GetTickCount() { return ::GetTickCount(); }

// The top bit means the key is down, so as a signed value that reads as negative.
int16_t GetAsyncKeyState(int virtualKey) { return static_cast<int16_t>(::GetAsyncKeyState(virtualKey)); }

Hwnd CreateNotifyWindow(WindowProc proc, void* context)
{
    static bool registered = false;
    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    if (!registered) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = NotifyWndProc;
        wc.hInstance = instance;
        wc.lpszClassName = kClassName;
        // A failed registration leaves this false, so the next call tries again.
        registered = ::RegisterClassA(&wc) != 0;
    }
    auto* data = new WindowData{proc, context};
    // A message-only window: it is never shown and receives no broadcasts.
    HWND hwnd = ::CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, data);
    if (!hwnd) {
        delete data;
        return 0;
    }
    return reinterpret_cast<Hwnd>(hwnd) & 0xFFFF;
}

// Works only on the thread that created the window. The WindowData is freed on the way, by
// WM_NCDESTROY.
void DestroyNotifyWindow(Hwnd window) { ::DestroyWindow(Full(window)); }

uint32_t MessageId(const Message& msg) { return AsMsg(msg).message; }

// Takes the thread's next message without waiting. WM_QUIT also returns true, so the caller must
// look for it with MessageId.
bool PeekMessage(Message& msg)
{
    std::memset(msg.Raw, 0, sizeof msg.Raw);
    return ::PeekMessageA(&AsMsg(msg), nullptr, 0, 0, PM_REMOVE) != 0;
}

// True means the message has been handled already and must not be translated or dispatched again.
bool IsDialogMessage(Hwnd dialog, Message& msg) { return ::IsDialogMessageA(Full(dialog), &AsMsg(msg)) != 0; }

void TranslateMessage(const Message& msg) { ::TranslateMessage(&AsMsg(msg)); }

intptr_t DispatchMessage(const Message& msg) { return ::DispatchMessageA(&AsMsg(msg)); }

// Returns only after the window procedure has handled the message, whereas PostMessage queues it
// and returns at once.
intptr_t SendMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::SendMessageA(Full(window), message, wParam, lParam);
}

bool PostMessage(Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return ::PostMessageA(Full(window), message, wParam, lParam) != 0;
}

void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

}  // namespace platform
