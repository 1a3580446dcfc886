#pragma once
// A message-only window on the thread that made the shim, which is the host's user-interface
// thread: what the bridge reports on its lane thread is passed on to the host from there, as a
// plug-in's own timer would, so that the host hears of pin, latency and display changes on its
// own thread, also when it never calls effIdle or effEditIdle.
#include <atomic>
#include <functional>

#include <windows.h>

namespace sidecar::shim {

class TShimNotice {
public:
    explicit TShimNotice(std::function<void()> serve);
    ~TShimNotice();
    TShimNotice(const TShimNotice&) = delete;
    TShimNotice& operator=(const TShimNotice&) = delete;

    // From any thread; notices that arrive before the window has served the last one are one.
    // False when the window could not be told (no window, or its thread is gone): the host's next
    // idle call serves the notice then.
    bool Post();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::function<void()> serve_;
    HWND window_ = nullptr;
    DWORD threadId_ = 0;
    std::atomic<bool> posted_{false};
};

} // namespace sidecar::shim
