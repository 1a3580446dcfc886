#include "tests/support/hostwindow.h"

namespace sidecar::test {

THostWindow::THostWindow(std::string title) : title_(std::move(title)) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
}

THostWindow::~THostWindow() {
    PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
    thread_.join();
}

void THostWindow::Run() {
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists from here
    window_ = CreateWindowExA(0, "STATIC", title_.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 40, 700, 500,
                              nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threadId_ = GetCurrentThreadId();
        started_ = true;
    }
    ready_.notify_all();
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyWindow(window_);
}

} // namespace sidecar::test
