#include "bridge/watchdog.h"

#include "comms/channelwindow.h"
#include "util/textformat.h"

namespace sidecar {

namespace {
// The host's process, or none: a host in this very process (tests) is not watched this way.
HANDLE OpenHostProcess(HWND hostWindow) {
    DWORD processId = 0;
    if (!hostWindow || !GetWindowThreadProcessId(hostWindow, &processId) || processId == 0 ||
        processId == GetCurrentProcessId())
        return nullptr;
    return OpenProcess(SYNCHRONIZE, FALSE, processId);
}
} // namespace

TBridgeWatchdog::TBridgeWatchdog(TSharedMemoryIntf& channel, HWND hostWindow)
    : channel_(&channel), hostProcess_(OpenHostProcess(hostWindow)) {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", path, sizeof path);
    if (length > 0 && length < sizeof path) logFile_ = std::fopen(path, "a");
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (stop_)
        thread_ =
            CreateThread(nullptr, 64 * 1024, ThreadEntry, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

TBridgeWatchdog::~TBridgeWatchdog() {
    if (thread_) {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    for (HANDLE h : {stop_, hostProcess_})
        if (h) CloseHandle(h);
    if (logFile_) std::fclose(logFile_);
}

void TBridgeWatchdog::BeginClose() {
    std::lock_guard<std::mutex> guard(lock_);
    channel_ = nullptr;
    StartDeadline();
}

DWORD WINAPI TBridgeWatchdog::ThreadEntry(void* self) {
    static_cast<TBridgeWatchdog*>(self)->Run();
    return 0;
}

void TBridgeWatchdog::Run() {
    HANDLE waits[2] = {stop_, hostProcess_};
    DWORD count = hostProcess_ ? 2 : 1;
    for (;;) {
        const DWORD waited = WaitForMultipleObjects(count, waits, FALSE, kCheckIntervalMs);
        if (waited == WAIT_OBJECT_0) return;
        const bool hostEnded = waited == WAIT_OBJECT_0 + 1;
        if (hostEnded) count = 1; // signalled for good
        std::lock_guard<std::mutex> guard(lock_);
        Check(hostEnded);
        if (gone_ && GetTickCount() - goneAt_ > kCloseGraceMs) {
            // The main thread is held inside the plug-in: unloading it now could pull its code from
            // under that call, so the process ends as it is.
            Log(FormatText("The host is gone and the bridge did not close within %lu ms: ending the process "
                           "without unloading the plug-in",
                           (unsigned long)kCloseGraceMs));
            TerminateProcess(GetCurrentProcess(), 0);
        }
    }
}

// Caller holds lock_.
void TBridgeWatchdog::Check(bool hostProcessEnded) {
    if (!channel_) return;
    if (hostProcessEnded) {
        Log("The host process ended");
        // Handled on the main thread like the host's own notice.
        PostMessageA(channel_->OwnWindow, BridgedPlugCommandMessage(), WPARAM(CtlServerGone), 0);
        StartDeadline();
        return;
    }
    // Only a host that enabled the watchdog is declared gone for a silent heartbeat.
    if (!channel_->CheckConnection()) {
        Log("Connection timed out");
        StartDeadline();
    } else if (!channel_->Connected) {
        StartDeadline(); // the host said it is gone; the main thread is closing
    }
}

void TBridgeWatchdog::StartDeadline() {
    if (gone_) return;
    gone_ = true;
    goneAt_ = GetTickCount();
}

void TBridgeWatchdog::Log(const std::string& text) {
    if (!logFile_) return;
    std::fprintf(logFile_, "%s\n", text.c_str());
    std::fflush(logFile_);
}

} // namespace sidecar
