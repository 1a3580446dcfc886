#pragma once
// The bridge's hidden main window: it keeps the process alive, owns the one TBridgeClient and
// drives the 50 ms timer. The process lives exactly as long as the connection to the host.
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "bridge/bridgeclient.h"
#include "bridge/commandline.h"
#include "bridge/watchdog.h"
#include "vst3/callobject.h"

namespace sidecar {

constexpr UINT WM_BRIDGE_CLOSED = WM_USER + 10;
constexpr UINT kTimerInterval = 50;

class TMainForm {
public:
    TMainForm();
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Scans the command line and connects; false when the process was not started by a host.
    bool FormCreate(const std::vector<std::string>& arguments);
    void FormDestroy();
    // Runs the message loop until the form closes.
    int Run();

    HWND Handle() const { return window_; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void TimerTimer();
    void Disconnected();
    void BridgeClosed();

    HWND window_ = nullptr;
    bool timerEnabled_ = false;
    // Set by WM_BRIDGE_CLOSED; the close runs in the message loop, where no plug-in code is on the
    // stack (a modal loop inside a plug-in call dispatches the message too).
    bool closeRequested_ = false;
    std::unique_ptr<TBridgeClient> client_;
    std::unique_ptr<TBridgeWatchdog> watchdog_;
};

// The modal error of a bridge started by hand.
void ShowStandaloneError();
constexpr const char* kStandaloneMessage = "This application is not meant to be used standalone.";

} // namespace sidecar
