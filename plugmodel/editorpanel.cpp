#include "plugmodel/editorpanel.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace sidecar {

namespace {

constexpr char kPanelClass[] = "SidecarEditorPanel";
constexpr UINT_PTR kFollowTimer = 1;
constexpr UINT kFollowIntervalMs = 50;

// 0: not decided, 1: embedded, 2: floating.
std::atomic<int> forcedMode{0};

ATOM RegisterPanelClass() {
    static ATOM atom = [] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = TEditorPanel::WindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = kPanelClass;
        return RegisterClassA(&windowClass);
    }();
    return atom;
}

struct TFocusSearch {
    HWND Focus;
    bool Found = false;
};

BOOL CALLBACK FindFocus(HWND child, LPARAM data) {
    auto* search = reinterpret_cast<TFocusSearch*>(data);
    if (child == search->Focus) search->Found = true;
    return TRUE; // always to the end
}

} // namespace

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool EditorPanelModeFromText(const std::string& text, TEditorPanelMode& mode) {
    if (text == "floating") {
        mode = TEditorPanelMode::Floating;
        return true;
    }
    if (text == "embedded") {
        mode = TEditorPanelMode::Embedded;
        return true;
    }
    return false;
}

void ForceEditorPanelMode(TEditorPanelMode mode) {
    forcedMode = mode == TEditorPanelMode::Floating ? 2 : 1;
}

TEditorPanelMode EditorPanelMode() {
    if (int forced = forcedMode.load())
        return forced == 2 ? TEditorPanelMode::Floating : TEditorPanelMode::Embedded;
    char text[32];
    DWORD length = GetEnvironmentVariableA("SIDECAR_EDITOR_MODE", text, sizeof text);
    TEditorPanelMode mode;
    if (length > 0 && length < sizeof text && EditorPanelModeFromText(std::string(text, length), mode))
        return mode;
    return RunningUnderWine() ? TEditorPanelMode::Floating : TEditorPanelMode::Embedded;
}

TEditorPanel::TEditorPanel(HWND hostWindow, TEditorPanelMode mode) : hostWindow_(hostWindow), mode_(mode) {
    if (!hostWindow || !IsWindow(hostWindow)) throw std::runtime_error("The editor's parent is not a window");
    if (!RegisterPanelClass())
        throw std::runtime_error("The editor panel's window class cannot be registered");
    // No parent notices: the host's window thread may be waiting for us.
    DWORD style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    DWORD exStyle = WS_EX_NOPARENTNOTIFY;
    if (mode == TEditorPanelMode::Floating) {
        style |= WS_POPUP;
        exStyle |= WS_EX_TOOLWINDOW;
    } else {
        style |= WS_CHILD;
    }
    window_ = CreateWindowExA(exStyle, kPanelClass, "", style, 0, 0, 0, 0, hostWindow, nullptr,
                              GetModuleHandleA(nullptr), this);
    if (!window_) throw std::runtime_error("The editor panel cannot be created");
    if (mode == TEditorPanelMode::Floating) SetTimer(window_, kFollowTimer, kFollowIntervalMs, nullptr);
}

TEditorPanel::~TEditorPanel() {
    if (!window_) return;
    OnResize = nullptr;
    KillTimer(window_, kFollowTimer);
    ShowWindow(window_, SW_HIDE);
    if (mode_ == TEditorPanelMode::Embedded) SetParent(window_, nullptr);
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
}

void TEditorPanel::SetBounds(int left, int top, int width, int height) {
    left_ = left;
    top_ = top;
    POINT position{left, top};
    if (mode_ == TEditorPanelMode::Floating) {
        ClientToScreen(hostWindow_, &position);
        lastScreen_ = position;
    }
    UINT flags = SWP_NOACTIVATE | SWP_NOZORDER;
    // From another thread (a plug-in resizing its editor from its audio or own thread) the change is
    // posted: waiting for the window's thread could block that thread for as long as a command runs.
    if (GetWindowThreadProcessId(window_, nullptr) != GetCurrentThreadId()) flags |= SWP_ASYNCWINDOWPOS;
    SetWindowPos(window_, nullptr, position.x, position.y, width, height, flags);
}

SIZE TEditorPanel::ClientSize() const {
    RECT rect{};
    GetClientRect(window_, &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

void TEditorPanel::ShowInFront() {
    visible_ = true;
    if (mode_ == TEditorPanelMode::Floating) {
        FollowHostWindow();
        return;
    }
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void TEditorPanel::SetVisible(bool visible) {
    visible_ = visible;
    if (mode_ == TEditorPanelMode::Floating && visible) {
        FollowHostWindow();
        return;
    }
    ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

void TEditorPanel::ReturnFocusToHost() {
    TFocusSearch search{GetFocus()};
    if (!search.Focus) return;
    EnumChildWindows(window_, FindFocus, reinterpret_cast<LPARAM>(&search));
    if (!search.Found) return;
    // A floating panel is a window of its own: the host's window must become the active one again.
    if (mode_ == TEditorPanelMode::Floating) SetForegroundWindow(hostWindow_);
    SetFocus(hostWindow_);
}

void TEditorPanel::FollowHostWindow() {
    if (mode_ != TEditorPanelMode::Floating) return;
    bool hostShows = IsWindow(hostWindow_) && IsWindowVisible(hostWindow_) && !IsIconic(hostWindow_);
    if (!visible_ || !hostShows) {
        if (IsWindowVisible(window_)) ShowWindow(window_, SW_HIDE);
        return;
    }
    POINT position{left_, top_};
    ClientToScreen(hostWindow_, &position);
    UINT flags = SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOZORDER;
    if (!IsWindowVisible(window_)) flags = (flags & ~SWP_NOZORDER) | SWP_SHOWWINDOW;
    if (position.x == lastScreen_.x && position.y == lastScreen_.y) flags |= SWP_NOMOVE;
    lastScreen_ = position;
    if ((flags & SWP_NOMOVE) && !(flags & SWP_SHOWWINDOW)) return;
    SetWindowPos(window_, HWND_TOP, position.x, position.y, 0, 0, flags);
}

LRESULT CALLBACK TEditorPanel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* panel = reinterpret_cast<TEditorPanel*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_SIZE:
        if (panel && panel->OnResize) panel->OnResize();
        return 0;
    case WM_TIMER:
        if (panel && wParam == kFollowTimer) {
            panel->FollowHostWindow();
            return 0;
        }
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace sidecar
