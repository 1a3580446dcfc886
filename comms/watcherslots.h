#pragma once
// The machine's watcher slots: named mutexes ("SidecarHandoverWatcher0" ..., one per core less
// one). A receiver that watches shared memory for requests holds one while blocks flow and gives
// it back when they stop, so that watchers never keep each other and the host off the processors.
// A bridge that dies holding one leaves it abandoned, and the next receiver takes it over.
// SIDECAR_WATCHER_PREFIX gives a test's bridges slots of their own.
#include <vector>

#include <windows.h>

namespace sidecar {

class TWatcherSlots {
public:
    TWatcherSlots();
    ~TWatcherSlots();
    TWatcherSlots(const TWatcherSlots&) = delete;
    TWatcherSlots& operator=(const TWatcherSlots&) = delete;

    // Kept while blocks flow, so the steady state makes no kernel call for it; one that got none
    // asks again only after kSlotRetryUs.
    bool Take();
    void Release();
    bool Held() const { return held_ != nullptr; }

private:
    std::vector<HANDLE> slots_;
    HANDLE held_ = nullptr;
    double nextTryAt_ = 0;
};

// One step of a watch loop: a pause instruction, and now and then the rest of our time slice,
// so that a watching thread never keeps the other end's thread off a busy core for long.
void WatchPause(unsigned& steps);

} // namespace sidecar
