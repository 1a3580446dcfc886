#pragma once
// One thread serves the audio lanes of several channels of one process: the bridge of a group
// (comms/groupblock.h) hands each member's audio lane to it instead of giving every lane a thread
// of its own. The thread watches every adopted lane's hand-over block (comms/handover.h) and
// serves each request as it comes, so a host that sends the blocks of eight members in turn meets
// one watcher that is already awake, and the machine-wide watcher limit counts the group once.
// Blocks of different members are served one after another.
//
// While blocks flow (a request served less than kFlowIntervalUs ago) the thread watches, holding
// a watcher slot; otherwise it says in every lane's block that it sleeps and waits on all their
// events at once. The list of lanes is the thread's alone: Adopt and Release hand it a change and
// wait until it took it, so nothing on the block path takes a lock.
#include <atomic>
#include <cstdint>
#include <mutex>

#include <windows.h>

#include "comms/watcherslots.h"

namespace sidecar {

class TShare;

class TAudioLaneGroup {
public:
    // One wait covers every lane and the change event.
    static constexpr int kMaxLanes = MAXIMUM_WAIT_OBJECTS - 1;
    static constexpr DWORD kAdoptWaitMs = 2000;

    TAudioLaneGroup();
    ~TAudioLaneGroup();
    TAudioLaneGroup(const TAudioLaneGroup&) = delete;
    TAudioLaneGroup& operator=(const TAudioLaneGroup&) = delete;

    // The thread serves this receiving audio lane from now on. False when it cannot (no thread,
    // the group is full, or the thread is held inside a block for longer than kAdoptWaitMs: a
    // plug-in hanging there must not hold up the member who joins): the lane then keeps a thread
    // of its own.
    bool Adopt(TShare& lane);
    // Returns once the thread no longer touches the lane (a block of it in progress is finished).
    void Release(TShare& lane);
    int LaneCount() const { return count_; }

private:
    static DWORD WINAPI ThreadEntry(void* self);
    void Run();
    void ApplyChange();
    bool ServeArrived();
    void SleepUntilRequest();
    // Hands the change to the thread and waits until it took it; returns its answer. A change the
    // thread did not take within waitMs is withdrawn (false).
    bool Change(TShare* lane, bool adopt, DWORD waitMs);

    TShare* lanes_[kMaxLanes] = {};
    std::atomic<int> count_{0};
    HANDLE thread_ = nullptr;
    HANDLE changed_ = nullptr;    // auto-reset: a change waits, or the thread is to end
    HANDLE changeDone_ = nullptr; // auto-reset: the thread took the change
    std::atomic<bool> terminated_{false};
    std::mutex changeLock_; // one change at a time
    std::atomic<TShare*> pendingLane_{nullptr};
    bool pendingAdopt_ = false;
    bool changeResult_ = false;
    TWatcherSlots slots_;
};

} // namespace sidecar
