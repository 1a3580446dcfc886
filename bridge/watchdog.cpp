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

TBridgeWatchdog::TBridgeWatchdog() {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", path, sizeof path);
    if (length > 0 && length < sizeof path) logFile_ = std::fopen(path, "a");
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    changed_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (stop_ && changed_)
        thread_ =
            CreateThread(nullptr, 64 * 1024, ThreadEntry, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

TBridgeWatchdog::~TBridgeWatchdog() {
    if (thread_) {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    for (TWatched& watched : watched_)
        if (watched.HostProcess) CloseHandle(watched.HostProcess);
    for (HANDLE h : retired_)
        CloseHandle(h);
    for (HANDLE h : {stop_, changed_})
        if (h) CloseHandle(h);
    if (logFile_) std::fclose(logFile_);
}

void TBridgeWatchdog::Watch(uint32_t member, TSharedMemoryIntf& channel, HWND hostWindow) {
    TWatched watched;
    watched.Member = member;
    watched.Channel = &channel;
    watched.HostProcess = OpenHostProcess(hostWindow);
    {
        std::lock_guard<std::mutex> guard(lock_);
        watched_.push_back(watched);
    }
    if (changed_) SetEvent(changed_);
}

TBridgeWatchdog::TWatched* TBridgeWatchdog::Find(uint32_t member) {
    for (TWatched& watched : watched_)
        if (watched.Member == member) return &watched;
    return nullptr;
}

void TBridgeWatchdog::BeginClose(uint32_t member) {
    std::lock_guard<std::mutex> guard(lock_);
    if (TWatched* watched = Find(member)) {
        watched->Channel = nullptr;
        StartDeadline(*watched);
    }
}

void TBridgeWatchdog::BeginCloseAll() {
    std::lock_guard<std::mutex> guard(lock_);
    for (TWatched& watched : watched_) {
        watched.Channel = nullptr;
        StartDeadline(watched);
    }
}

void TBridgeWatchdog::Forget(uint32_t member) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (size_t i = 0; i < watched_.size(); ++i)
            if (watched_[i].Member == member) {
                if (watched_[i].HostProcess) retired_.push_back(watched_[i].HostProcess);
                watched_.erase(watched_.begin() + std::ptrdiff_t(i));
                break;
            }
    }
    if (changed_) SetEvent(changed_);
}

DWORD WINAPI TBridgeWatchdog::ThreadEntry(void* self) {
    static_cast<TBridgeWatchdog*>(self)->Run();
    return 0;
}

void TBridgeWatchdog::Run() {
    for (;;) {
        // The host processes still running, each wait at most a check interval.
        HANDLE waits[MAXIMUM_WAIT_OBJECTS];
        uint32_t members[MAXIMUM_WAIT_OBJECTS];
        DWORD count = 2;
        waits[0] = stop_;
        waits[1] = changed_;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (HANDLE h : retired_)
                CloseHandle(h);
            retired_.clear();
            for (const TWatched& watched : watched_)
                if (watched.HostProcess && !watched.HostEnded && count < MAXIMUM_WAIT_OBJECTS) {
                    members[count] = watched.Member;
                    waits[count++] = watched.HostProcess;
                }
        }
        const DWORD waited = WaitForMultipleObjects(count, waits, FALSE, kCheckIntervalMs);
        if (waited == WAIT_OBJECT_0) return;
        std::lock_guard<std::mutex> guard(lock_);
        if (waited >= WAIT_OBJECT_0 + 2 && waited < WAIT_OBJECT_0 + count)
            if (TWatched* watched = Find(members[waited - WAIT_OBJECT_0])) watched->HostEnded = true;
        for (TWatched& watched : watched_)
            Check(watched);
        for (const TWatched& watched : watched_)
            if (watched.Gone && GetTickCount() - watched.GoneAt > kCloseGraceMs) {
                // The main thread is held inside a plug-in: unloading it now could pull its code
                // from under that call, so the process ends as it is.
                Log(FormatText("The host is gone and the bridge did not close within %lu ms: ending the "
                               "process without unloading the plug-in",
                               (unsigned long)kCloseGraceMs));
                TerminateProcess(GetCurrentProcess(), 0);
            }
    }
}

// Caller holds lock_. Also writes our heartbeat (CheckConnection stores it).
void TBridgeWatchdog::Check(TWatched& watched) {
    TSharedMemoryIntf* channel = watched.Channel;
    if (!channel) return;
    if (watched.HostEnded) {
        if (watched.Gone) return;
        Log("The host process ended");
        // Handled on the main thread like the host's own notice.
        PostMessageA(channel->OwnWindow, BridgedPlugCommandMessage(), WPARAM(CtlServerGone), 0);
        StartDeadline(watched);
        return;
    }
    // Only a host that enabled the watchdog is declared gone for a silent heartbeat.
    if (!channel->CheckConnection()) {
        Log("Connection timed out");
        StartDeadline(watched);
    } else if (!channel->Connected) {
        StartDeadline(watched); // the host said it is gone; the main thread is closing
    }
}

void TBridgeWatchdog::StartDeadline(TWatched& watched) {
    if (watched.Gone) return;
    watched.Gone = true;
    watched.GoneAt = GetTickCount();
}

void TBridgeWatchdog::Log(const std::string& text) {
    if (!logFile_) return;
    std::fprintf(logFile_, "%s\n", text.c_str());
    std::fflush(logFile_);
}

} // namespace sidecar
