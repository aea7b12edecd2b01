// The unpack's progress window: plain user32 controls and a bar drawn by
// hand, so that the launcher needs no common-controls library.
#include "platform/launcher_platform.h"

#include "platform/win32/utf16.h"
#include "platform/win32/win.h"

namespace platform {

using win32::Utf8ToWide;

namespace {

const wchar_t kClassName[] = L"SetupProgressWindow";
constexpr int kWidth = 380, kMargin = 12, kTextHeight = 16, kBarHeight = 18;
constexpr int kButtonWidth = 88, kButtonHeight = 26;
constexpr int kBarTop = kMargin + kTextHeight + 8;
constexpr int kButtonTop = kBarTop + kBarHeight + 14;
constexpr int kHeight = kButtonTop + kButtonHeight + kMargin;
constexpr int kTextId = 100;

struct ProgressData {
    WindowProc Proc;
    void* Context;
    uint32_t Permille;
};

ProgressData* DataOf(HWND hwnd) { return reinterpret_cast<ProgressData*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

RECT BarRect()
{
    RECT r = {kMargin, kBarTop, kWidth - kMargin, kBarTop + kBarHeight};
    return r;
}

void PaintBar(HWND hwnd, const ProgressData& data)
{
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hwnd, &ps);
    RECT r = BarRect();
    ::FrameRect(dc, &r, ::GetSysColorBrush(COLOR_BTNSHADOW));
    ::InflateRect(&r, -1, -1);
    RECT done = r;
    done.right = r.left + static_cast<LONG>((r.right - r.left) * static_cast<int64_t>(data.Permille) / 1000);
    ::FillRect(dc, &done, ::GetSysColorBrush(COLOR_HIGHLIGHT));
    r.left = done.right;
    ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_WINDOW));
    ::EndPaint(hwnd, &ps);
}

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
    case WM_PAINT:
        if (data) {
            PaintBar(hwnd, *data);
            return 0;
        }
        break;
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
    auto* data = new ProgressData{proc, context, 0};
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
    ProgressData* data = DataOf(hwnd);
    if (!data) return;
    if (permille > 1000) permille = 1000;
    if (permille != data->Permille) {
        data->Permille = permille;
        RECT r = BarRect();
        ::InvalidateRect(hwnd, &r, FALSE);
    }
    if (text) ::SetDlgItemTextW(hwnd, kTextId, Utf8ToWide(text).get());
}

void CloseProgressWindow(Hwnd window)
{
    if (window) ::DestroyWindow(Full(window));
}

}  // namespace platform
