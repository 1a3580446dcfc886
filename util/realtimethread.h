#pragma once
// The calling thread at the highest real-time priority the platform offers a process of normal
// rights: the multimedia class scheduler's "Pro Audio" task where avrt.dll has it (looked up at
// run time, so that a system without it still runs us), and THREAD_PRIORITY_TIME_CRITICAL in any
// case, which is also what is left where the task cannot be joined.
#include <windows.h>

namespace sidecar {

class TRealtimeThreadScope {
public:
    TRealtimeThreadScope();
    ~TRealtimeThreadScope();
    TRealtimeThreadScope(const TRealtimeThreadScope&) = delete;
    TRealtimeThreadScope& operator=(const TRealtimeThreadScope&) = delete;

    // The thread joined the "Pro Audio" task (false: time-critical priority alone).
    bool InProAudioTask() const { return task_ != nullptr; }

private:
    HANDLE task_ = nullptr;
};

} // namespace sidecar
