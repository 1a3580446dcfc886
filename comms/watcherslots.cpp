#include "comms/watcherslots.h"

#include <algorithm>
#include <string>

#include "comms/handover.h"

namespace sidecar {

namespace {
std::string WatcherSlotPrefix() {
    char value[128] = {};
    DWORD length = GetEnvironmentVariableA("SIDECAR_WATCHER_PREFIX", value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value) : std::string("SidecarHandoverWatcher");
}
} // namespace

void WatchPause(unsigned& steps) {
    YieldProcessor();
    if ((++steps & 63) == 0) SwitchToThread();
}

TWatcherSlots::TWatcherSlots() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const int limit = std::max(1, int(system.dwNumberOfProcessors) - 1);
    const std::string prefix = WatcherSlotPrefix();
    for (int i = 0; i < limit; ++i)
        if (HANDLE slot = CreateMutexA(nullptr, FALSE, (prefix + std::to_string(i)).c_str()))
            slots_.push_back(slot);
}

// The thread that held a slot has given it back (or ended, which abandons it) by now.
TWatcherSlots::~TWatcherSlots() {
    for (HANDLE slot : slots_)
        CloseHandle(slot);
}

bool TWatcherSlots::Take() {
    if (held_) return true;
    const double now = HandoverNowUs();
    if (now < nextTryAt_) return false;
    for (HANDLE slot : slots_) {
        const DWORD taken = WaitForSingleObject(slot, 0);
        // Abandoned: a bridge died holding it; it is ours now.
        if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) {
            held_ = slot;
            return true;
        }
    }
    nextTryAt_ = now + kSlotRetryUs;
    return false;
}

void TWatcherSlots::Release() {
    if (!held_) return;
    ReleaseMutex(held_);
    held_ = nullptr;
}

} // namespace sidecar
