// The unpack's progress window: a text, the common progress bar and a
// Cancel button.
#include "platform/launcher_platform.h"

#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

#include <commctrl.h>

namespace platform {

using win32::Utf8ToWide;

namespace {

const wchar_t kClassName[] = L"SetupProgressWindow";
constexpr int kWidth = 380, kMargin = 12, kTextHeight = 16, kBarHeight = 18;
constexpr int kButtonWidth = 88, kButtonHeight = 26;
constexpr int kBarTop = kMargin + kTextHeight + 8;
constexpr int kButtonTop = kBarTop + kBarHeight + 14;
constexpr int kHeight = kButtonTop + kButtonHeight + kMargin;
constexpr int kTextId = 100, kBarId = 101;

struct ProgressData {
    WindowProc Proc;
    void* Context;
};

ProgressData* DataOf(HWND hwnd) { return reinterpret_cast<ProgressData*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

LRESULT CALLBACK ProgressWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    ProgressData* data = DataOf(hwnd);
    Hwnd self = reinterpret_cast<Hwnd>(hwnd) & 0xFFFF;
    switch (message) {
    case WM_COMMAND:
        if (data) return data->Proc(self, WmCommand, wParam, lParam, data->Context);
        return 0;
    case WM_CLOSE:  // the title bar's close box: the same as Cancel
        if (data) data->Proc(self, WmCommand, IdCancel, 0, data->Context);
        return 0;
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete data;
        break;
    }
    return ::DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND Full(Hwnd window) { return reinterpret_cast<HWND>(window); }

}  // namespace

Hwnd OpenProgressWindow(const char* caption, WindowProc proc, void* context)
{
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = ProgressWndProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    ::RegisterClassW(&wc);  // fails harmlessly when already registered

    // WS_EX_CONTROLPARENT: Tab and the dialog keys reach the button.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU, exStyle = WS_EX_CONTROLPARENT;
    RECT frame = {0, 0, kWidth, kHeight};
    ::AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int x = (::GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (::GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    auto* data = new ProgressData{proc, context};
    HWND hwnd = ::CreateWindowExW(exStyle, kClassName, Utf8ToWide(caption).get(), style, x, y, width, height, nullptr,
                                  nullptr, instance, data);
    if (!hwnd) {
        delete data;
        return 0;
    }
    HGDIOBJ font = ::GetStockObject(DEFAULT_GUI_FONT);
    HWND text = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS,
                                  kMargin, kMargin, kWidth - 2 * kMargin, kTextHeight, hwnd,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), instance, nullptr);
    HWND bar = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, kMargin, kBarTop, kWidth - 2 * kMargin,
                                 kBarHeight, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBarId)), instance,
                                 nullptr);
    ::SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    HWND cancel = ::CreateWindowExW(0, L"BUTTON", L"Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
                                    kWidth - kMargin - kButtonWidth, kButtonTop, kButtonWidth, kButtonHeight, hwnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(IdCancel)), instance, nullptr);
    ::SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::SendMessageW(cancel, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    ::SetForegroundWindow(hwnd);
    ::SetFocus(cancel);
    ::UpdateWindow(hwnd);
    return reinterpret_cast<Hwnd>(hwnd) & 0xFFFF;
}

void ShowProgress(Hwnd window, uint32_t permille, const char* text)
{
    HWND hwnd = Full(window);
    ::SendDlgItemMessageW(hwnd, kBarId, PBM_SETPOS, permille > 1000 ? 1000 : permille, 0);
    if (text) ::SetDlgItemTextW(hwnd, kTextId, Utf8ToWide(text).get());
}

void CloseProgressWindow(Hwnd window)
{
    if (window) ::DestroyWindow(Full(window));
}

}  // namespace platform
