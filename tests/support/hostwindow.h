#pragma once
// A top-level window of the host process on a thread of its own that serves its messages, as a
// host's user interface thread does while another thread talks to the bridge (the bridge's panel,
// owned by this window, sends it messages meanwhile).
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace sidecar::test {

class THostWindow {
public:
    explicit THostWindow(std::string title = "Sidecar test host");
    ~THostWindow();
    THostWindow(const THostWindow&) = delete;
    THostWindow& operator=(const THostWindow&) = delete;
    HWND Handle() const { return window_; }

private:
    void Run();

    std::string title_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
};

} // namespace sidecar::test
