#include "host/shim/shimnotice.h"

namespace sidecar::shim {

namespace {

constexpr char kNoticeClass[] = "SidecarShimNotice";
constexpr UINT kServeMessage = WM_APP + 1;

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

} // namespace

TShimNotice::TShimNotice(std::function<void()> serve)
    : serve_(std::move(serve)), threadId_(GetCurrentThreadId()) {
    WNDCLASSA existing;
    if (!GetClassInfoA(ThisModule(), kNoticeClass, &existing)) {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = WindowProc;
        windowClass.hInstance = ThisModule();
        windowClass.lpszClassName = kNoticeClass;
        RegisterClassA(&windowClass);
    }
    window_ =
        CreateWindowExA(0, kNoticeClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
    if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TShimNotice::~TShimNotice() {
    if (!window_) return;
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    if (GetCurrentThreadId() == threadId_) {
        DestroyWindow(window_);
    } else {
        // Only its own thread may destroy it; a thread that does not answer keeps an inert window.
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(window_, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored);
    }
    // A class outlives the module that registered it: it goes with the last window of ours, so
    // that a later load of the shim at another address registers its own.
    UnregisterClassA(kNoticeClass, ThisModule());
}

void TShimNotice::Post() {
    if (window_ && !posted_.exchange(true)) PostMessageA(window_, kServeMessage, 0, 0);
}

LRESULT CALLBACK TShimNotice::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kServeMessage) {
        auto* notice = reinterpret_cast<TShimNotice*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (notice) {
            notice->posted_ = false;
            notice->serve_();
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace sidecar::shim
