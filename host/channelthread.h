#pragma once
// One end of the channel on a thread of its own that pumps its window's messages, so that
// control notices (hello, lane resized, gone) are served while other threads wait for replies.
// The host runs its server end this way; tests also run a client end in-process.
#include <functional>
#include <memory>
#include <string>

#include <windows.h>

#include "comms/sharedmemoryintf.h"

namespace sidecar {

class TChannelThread {
public:
    // onCommand serves requests (on the lane threads) and the control notices (on the window thread).
    // remoteWindow = nullptr opens the server end. audioLanes: a client end whose audio lane a
    // group's audio thread serves (comms/audiolanegroup.h).
    TChannelThread(const std::string& name, TCommandEvent onCommand, TLogEvent onLog,
                   HWND remoteWindow = nullptr, TAudioLaneGroup* audioLanes = nullptr);
    ~TChannelThread();
    TChannelThread(const TChannelThread&) = delete;
    TChannelThread& operator=(const TChannelThread&) = delete;

    TSharedMemoryIntf& Channel() { return *channel_; }
    HWND Window() const { return window_; }
    const std::string& Name() const { return name_; }
    // Waits for the client's hello.
    bool WaitForClient(DWORD timeoutMs);
    // Checks the client's heartbeat once a second on the window thread (when the watchdog is on).
    void SetWatchdog(bool enabled, uint32_t idleTimeoutMs);
    // Runs a function on the window thread and waits for it.
    void RunOnWindowThread(const std::function<void()>& function);
    // The end goes away without telling the client, as a crashed host would.
    void Vanish();

private:
    static DWORD WINAPI ThreadEntry(void* self);
    void Run();

    std::string name_;
    HWND remoteWindow_;
    TAudioLaneGroup* audioLanes_;
    TCommandEvent onCommand_;
    TLogEvent onLog_;
    std::unique_ptr<TSharedMemoryIntf> channel_;
    std::string startError_;
    HWND window_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    HANDLE ready_ = nullptr;
    HANDLE hello_ = nullptr;
};

// A channel name no other running host uses.
std::string NewChannelName();

} // namespace sidecar
