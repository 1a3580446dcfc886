#include "comms/handover.h"

#include <algorithm>
#include <cstring>

namespace sidecar {

namespace {

LONG Read(const LONG& word) {
    return InterlockedCompareExchange(const_cast<LONG*>(&word), 0, 0);
}

// Off unless SIDECAR_HANDOVER=memory: a soak of 10^5 blocks with main-thread commands beside them
// still shows a block now and then whose reply is taken before it is written (see
// docs/architecture.md); until that is found, the events carry every request by default.
bool HandoverSwitchedOff() {
    char value[16] = {};
    DWORD length = GetEnvironmentVariableA("SIDECAR_HANDOVER", value, sizeof value);
    return !(length > 0 && length < sizeof value && std::strcmp(value, "memory") == 0);
}

// One step of a watch loop: a pause instruction, and now and then the rest of our time slice,
// so that a watching thread never keeps the other end's thread off a busy core for long.
void WatchPause(unsigned& steps) {
    YieldProcessor();
    if ((++steps & 63) == 0) SwitchToThread();
}

} // namespace

double HandoverNowUs() {
    static const double microsecondsPerTick = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return 1e6 / double(frequency.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * microsecondsPerTick;
}

TLaneHandover::TLaneHandover(const std::string& channelName, int lane, bool isClient)
    : isClient_(isClient), enabled_(!HandoverSwitchedOff()) {
    try {
        mapping_.SetName(channelName + std::to_string(lane) + "_handover");
        mapping_.SetSize(sizeof(HandoverBlock));
    } catch (...) {
        enabled_ = false; // without the block, the events carry everything as before
        return;
    }
    if (mapping_.MappedSize() < int64_t(sizeof(HandoverBlock))) {
        enabled_ = false;
        return;
    }
    if (isClient_) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        watcherLimit_ = std::max<LONG>(1, LONG(system.dwNumberOfProcessors) - 1);
        try {
            watchers_.SetName("SidecarHandoverWatchers");
            watchers_.SetSize(sizeof(LONG));
        } catch (...) {
        }
    }
    if (!isClient_) {
        HandoverBlock* block = Block();
        std::memset(block, 0, sizeof *block);
        block->Magic = kHandoverMagic;
        InterlockedExchange(&block->ServerHandsOver, enabled_ ? 1 : 0);
    }
}

bool TLaneHandover::Active() const {
    if (!enabled_ || isClient_ || !mapping_.View()) return false;
    const HandoverBlock* block = Block();
    return Read(block->ServerHandsOver) == 1 && Read(block->ClientHandsOver) == 1;
}

bool TLaneHandover::PeerHandsOver() const {
    if (!enabled_ || !isClient_ || !mapping_.View()) return false;
    const HandoverBlock* block = Block();
    return block->Magic == kHandoverMagic && Read(block->ServerHandsOver) == 1;
}

void TLaneHandover::AnnounceReceiver() {
    if (!PeerHandsOver()) return;
    lastRequest_ = Read(Block()->RequestSeq);
    InterlockedExchange(&Block()->ClientHandsOver, 1);
}

LONG TLaneHandover::PostRequest(HANDLE receiverEvent) {
    HandoverBlock* block = Block();
    // The interlocked increment orders the record's bytes before the number.
    LONG request = InterlockedIncrement(&block->RequestSeq);
    if (InterlockedExchange(&block->ReceiverSleeping, 0) == 1) SetEvent(receiverEvent);
    return request;
}

bool TLaneHandover::Replied(LONG request) const {
    return Read(Block()->ReplySeq) == request;
}

TLaneHandover::TReplyWait TLaneHandover::WaitReply(LONG request, HANDLE waitEvent, HANDLE peerProcess,
                                                   DWORD timeoutMs) {
    HandoverBlock* block = Block();
    const double start = HandoverNowUs();
    unsigned steps = 0;
    while (HandoverNowUs() - start < kReplyWatchUs) {
        if (Replied(request)) return TReplyWait::Replied;
        WatchPause(steps);
    }
    // Sleep on the event; whoever clears the flag first decides whether the event is set.
    InterlockedExchange(&block->SenderSleeping, 1);
    HANDLE handles[2] = {waitEvent, peerProcess};
    DWORD count = peerProcess ? 2 : 1;
    if (!Replied(request)) {
        DWORD waited = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
        if (waited == WAIT_OBJECT_0) return TReplyWait::Replied; // the receiver cleared the flag
        if (InterlockedExchange(&block->SenderSleeping, 0) == 1)
            return waited == WAIT_OBJECT_0 + 1 ? TReplyWait::PeerEnded : TReplyWait::TimedOut;
        // The receiver took the flag just now: its event is on the way.
        waited = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
        return waited == WAIT_OBJECT_0 ? TReplyWait::Replied : TReplyWait::TimedOut;
    }
    if (InterlockedExchange(&block->SenderSleeping, 0) == 0) WaitForSingleObject(waitEvent, timeoutMs);
    return TReplyWait::Replied;
}

bool TLaneHandover::TakeWatcherSlot() {
    auto* count = reinterpret_cast<LONG*>(watchers_.View());
    if (!count) return false;
    if (InterlockedIncrement(count) <= watcherLimit_) return true;
    InterlockedDecrement(count);
    return false;
}

void TLaneHandover::ReleaseWatcherSlot() {
    InterlockedDecrement(reinterpret_cast<LONG*>(watchers_.View()));
}

bool TLaneHandover::WatchForRequest(LONG& request, const std::atomic<bool>& terminated) {
    // Watch only while blocks flow: for a little longer than the last interval between two.
    if (lastInterval_ > kFlowIntervalUs || !TakeWatcherSlot()) return false;
    const double window = lastInterval_ * 1.25;
    const double start = HandoverNowUs();
    unsigned steps = 0;
    bool seen = false;
    while (!terminated) {
        LONG now = Read(Block()->RequestSeq);
        if (now != lastRequest_) {
            request = now;
            seen = true;
            break;
        }
        if ((steps & 15) == 0 && HandoverNowUs() - start > window) break;
        WatchPause(steps);
    }
    ReleaseWatcherSlot();
    return seen;
}

TLaneHandover::TRequest TLaneHandover::WaitRequest(LONG& request, HANDLE waitEvent,
                                                   const std::atomic<bool>& terminated) {
    HandoverBlock* block = Block();
    if (!WatchForRequest(request, terminated)) {
        InterlockedExchange(&block->ReceiverSleeping, 1);
        request = Read(block->RequestSeq);
        if (request == lastRequest_) {
            WaitForSingleObject(waitEvent, INFINITE);
            InterlockedExchange(&block->ReceiverSleeping, 0);
            request = Read(block->RequestSeq);
        } else if (InterlockedExchange(&block->ReceiverSleeping, 0) == 0) {
            // The sender took the flag as we looked: consume the event it sets.
            WaitForSingleObject(waitEvent, INFINITE);
        }
        if (terminated) return TRequest::Terminated;
        // Woken with no new number: a sender that only sets the event.
        if (request == lastRequest_) return TRequest::ByEvent;
    }
    if (terminated) return TRequest::Terminated;
    const double now = HandoverNowUs();
    lastInterval_ = lastRequestAt_ > 0 ? now - lastRequestAt_ : 1e12;
    lastRequestAt_ = now;
    lastRequest_ = request;
    return TRequest::HandedOver;
}

void TLaneHandover::PostReply(LONG request, HANDLE senderEvent) {
    HandoverBlock* block = Block();
    InterlockedExchange(&block->ReplySeq, request);
    if (InterlockedExchange(&block->SenderSleeping, 0) == 1) SetEvent(senderEvent);
}

} // namespace sidecar
