#include "comms/audiolanegroup.h"

#include "comms/handover.h"
#include "comms/share.h"
#include "util/fpu.h"
#include "util/realtimethread.h"

namespace sidecar {

TAudioLaneGroup::TAudioLaneGroup() {
    changed_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    changeDone_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!changed_ || !changeDone_) return;
    thread_ =
        CreateThread(nullptr, 4 * 1024 * 1024, ThreadEntry, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // As a lane's own audio thread: the highest priority a process of normal rights may use.
    if (thread_) SetThreadPriority(thread_, THREAD_PRIORITY_TIME_CRITICAL);
}

TAudioLaneGroup::~TAudioLaneGroup() {
    if (thread_) {
        terminated_ = true;
        SetEvent(changed_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
    }
    for (HANDLE h : {changed_, changeDone_})
        if (h) CloseHandle(h);
}

bool TAudioLaneGroup::Adopt(TShare& lane) {
    if (!thread_ || !lane.Handover()) return false;
    return Change(&lane, true, kAdoptWaitMs);
}

void TAudioLaneGroup::Release(TShare& lane) {
    // Unbounded: the thread may be inside a block of this very lane. A plug-in that hangs there is
    // ended with the process by the watchdog, whose close deadline starts before the release.
    if (thread_) Change(&lane, false, INFINITE);
}

bool TAudioLaneGroup::Change(TShare* lane, bool adopt, DWORD waitMs) {
    std::lock_guard<std::mutex> guard(changeLock_);
    pendingAdopt_ = adopt;
    pendingLane_ = lane;
    SetEvent(changed_);
    // The thread takes it at the top of its next pass: after the block it may be serving now.
    if (WaitForSingleObject(changeDone_, waitMs) == WAIT_OBJECT_0) return changeResult_;
    // Still not taken: withdrawn, unless the thread took it just now.
    TShare* expected = lane;
    if (pendingLane_.compare_exchange_strong(expected, nullptr)) return false;
    WaitForSingleObject(changeDone_, INFINITE);
    return changeResult_;
}

// On the thread: the one place the list of lanes changes.
void TAudioLaneGroup::ApplyChange() {
    TShare* lane = pendingLane_.exchange(nullptr);
    if (!lane) return;
    int count = count_;
    changeResult_ = false;
    if (pendingAdopt_) {
        if (count < kMaxLanes) {
            lanes_[count++] = lane;
            changeResult_ = true;
        }
    } else {
        for (int i = 0; i < count; ++i)
            if (lanes_[i] == lane) {
                lanes_[i] = lanes_[--count];
                lanes_[count] = nullptr;
                changeResult_ = true;
                break;
            }
    }
    count_ = count;
    SetEvent(changeDone_);
}

DWORD WINAPI TAudioLaneGroup::ThreadEntry(void* self) {
    static_cast<TAudioLaneGroup*>(self)->Run();
    return 0;
}

bool TAudioLaneGroup::ServeArrived() {
    bool served = false;
    for (int i = 0; i < count_; ++i) {
        LONG request = 0;
        if (lanes_[i]->Handover()->TakeRequest(request)) {
            lanes_[i]->ServeHandedOver(request);
            served = true;
        }
    }
    return served;
}

// Every lane says it sleeps before the wait, and is awake again after it: a sender that finds the
// flag set wakes us through its lane's event. A request that came meanwhile ends the sleep at once.
void TAudioLaneGroup::SleepUntilRequest() {
    HANDLE events[kMaxLanes + 1];
    events[0] = changed_;
    const int count = count_;
    int sleeping = 0;
    for (; sleeping < count; ++sleeping) {
        if (!lanes_[sleeping]->Handover()->BeginSleep()) break;
        events[sleeping + 1] = lanes_[sleeping]->WaitEvent;
    }
    if (sleeping == count) WaitForMultipleObjects(DWORD(count + 1), events, FALSE, INFINITE);
    for (int i = 0; i < sleeping; ++i)
        lanes_[i]->Handover()->EndSleep();
}

// The numbers in the lanes' blocks are the truth, the events only wake: every pass looks at every
// lane, whatever woke it.
void TAudioLaneGroup::Run() {
    ResetFpuState();
    TRealtimeThreadScope realtime;
    double lastServedAt = 0;
    unsigned steps = 0;
    while (!terminated_) {
        if (pendingLane_.load()) ApplyChange();
        if (ServeArrived()) {
            lastServedAt = HandoverNowUs();
            continue;
        }
        // Watch only while blocks flow, and only with a slot of the machine's. The clock is read
        // every sixteenth pass: where 32-bit code is emulated a reading costs more than a pass.
        if (count_ > 0 && slots_.Take() &&
            ((steps & 15) != 0 || HandoverNowUs() - lastServedAt < kFlowIntervalUs)) {
            WatchPause(steps);
            continue;
        }
        slots_.Release();
        SleepUntilRequest();
    }
    slots_.Release();
}

} // namespace sidecar
