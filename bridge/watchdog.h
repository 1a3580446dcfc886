#pragma once
// Ends a plug-in's connection when its host is gone, whatever the main thread is doing. One thread
// watches every member of the process (one, or a group's several): each member's host process
// (from the host window of its command line or join) and, when that host enabled the watchdog,
// its heartbeat; either way the member's channel gets the gone notice on the main thread, which
// closes it normally: client freed, plug-in unloaded, channel closed. Its once-a-second check also
// writes our heartbeat into each member's channel. A main thread that does not close a member in
// time (a plug-in hangs it, or holds it in a modal loop) is not waited for: the process then ends
// without unloading the plug-ins, whose code may still be on the stack.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "comms/sharedmemoryintf.h"

namespace sidecar {

class TBridgeWatchdog {
public:
    static constexpr DWORD kCheckIntervalMs = 1000;
    // From the moment a member's host is known to be gone until the process ends at the latest.
    static constexpr DWORD kCloseGraceMs = 5000;

    TBridgeWatchdog();
    ~TBridgeWatchdog();
    TBridgeWatchdog(const TBridgeWatchdog&) = delete;
    TBridgeWatchdog& operator=(const TBridgeWatchdog&) = delete;

    // Watches member's channel from now on; hostWindow names its host's process.
    void Watch(uint32_t member, TSharedMemoryIntf& channel, HWND hostWindow);
    // The main thread starts closing the member: its channel is left alone from now on (it is about
    // to go), and the process ends after the grace time unless the member is forgotten by then.
    void BeginClose(uint32_t member);
    // The member is closed.
    void Forget(uint32_t member);
    // The process is closing: BeginClose for every member.
    void BeginCloseAll();

private:
    struct TWatched {
        uint32_t Member = 0;
        TSharedMemoryIntf* Channel = nullptr; // null once its close began
        HANDLE HostProcess = nullptr;         // null: not watched this way (a host in this process)
        bool HostEnded = false;
        bool Gone = false;
        DWORD GoneAt = 0;
    };

    static DWORD WINAPI ThreadEntry(void* self);
    void Run();
    void Check(TWatched& watched);
    void StartDeadline(TWatched& watched);
    TWatched* Find(uint32_t member);
    void Log(const std::string& text);

    std::mutex lock_; // guards watched_ and retired_
    std::vector<TWatched> watched_;
    // Host process handles of forgotten members: closed by the thread once no wait holds them.
    std::vector<HANDLE> retired_;
    HANDLE stop_ = nullptr;
    HANDLE changed_ = nullptr;
    HANDLE thread_ = nullptr;
    std::FILE* logFile_ = nullptr;
};

} // namespace sidecar
