#include "host/shim/core/shimnotice.h"

#include "util/modulewindowclass.h"

namespace sidecar::shim {

namespace {

constexpr UINT kServeMessage = WM_APP + 1;
constexpr UINT kDestroyMessage = WM_APP + 2;
// A window is destroyed on its own thread only: a host thread that does not answer within this
// keeps an inert window, which goes with its thread.
constexpr UINT kDestroyWaitMs = 1000;

TModuleWindowClass& NoticeWindowClass(WNDPROC procedure) {
    static TModuleWindowClass windowClass("SidecarShimNotice", procedure);
    return windowClass;
}

} // namespace

TShimNotice::TShimNotice(std::function<void()> serve)
    : serve_(std::move(serve)), threadId_(GetCurrentThreadId()) {
    window_ = NoticeWindowClass(WindowProc).Create(0, 0, HWND_MESSAGE);
    if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TShimNotice::~TShimNotice() {
    if (!window_) return;
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    if (GetCurrentThreadId() == threadId_) {
        NoticeWindowClass(WindowProc).Destroy(window_);
        return;
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(window_, kDestroyMessage, 0, 0, SMTO_ABORTIFHUNG, kDestroyWaitMs, &ignored);
}

bool TShimNotice::Post() {
    if (!window_) return false;
    if (posted_.exchange(true)) return true;
    if (PostMessageA(window_, kServeMessage, 0, 0)) return true;
    // Not told (the host's thread is gone or its queue is full): the next notice tries again.
    posted_ = false;
    return false;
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
    if (message == kDestroyMessage) {
        NoticeWindowClass(WindowProc).Destroy(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace sidecar::shim
