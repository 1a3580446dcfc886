#pragma once
// Ends the bridge when its host is gone, whatever the main thread is doing. A thread of its own
// watches the host process (from the host window on the command line) and, when the host enabled
// the watchdog, its heartbeat; either way the channel's gone notice reaches the main thread, which
// closes normally: client freed, plug-in unloaded, channel closed. A main thread that does not get
// there in time (a plug-in hangs it, or holds it in a modal loop) is not waited for: the process
// then ends without unloading the plug-in, whose code may still be on the stack.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <windows.h>

#include "comms/sharedmemoryintf.h"

namespace sidecar {

class TBridgeWatchdog {
public:
    static constexpr DWORD kCheckIntervalMs = 1000;
    // From the moment the host is known to be gone until the process ends at the latest.
    static constexpr DWORD kCloseGraceMs = 5000;

    // Starts watching channel; hostWindow names the host process.
    TBridgeWatchdog(TSharedMemoryIntf& channel, HWND hostWindow);
    ~TBridgeWatchdog();
    TBridgeWatchdog(const TBridgeWatchdog&) = delete;
    TBridgeWatchdog& operator=(const TBridgeWatchdog&) = delete;

    // The main thread starts closing: the channel is left alone from now on (it is about to go),
    // and the process ends after the grace time if the close has not ended it by then.
    void BeginClose();

private:
    static DWORD WINAPI ThreadEntry(void* self);
    void Run();
    void Check(bool hostProcessEnded);
    void StartDeadline();
    void Log(const std::string& text);

    std::mutex lock_; // guards channel_ against BeginClose
    TSharedMemoryIntf* channel_;
    HANDLE hostProcess_ = nullptr;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD goneAt_ = 0;
    bool gone_ = false;
    std::FILE* logFile_ = nullptr;
};

} // namespace sidecar
