#include "comms/handover.h"

#include "comms/watcherslots.h"

#include <algorithm>
#include <cstring>

namespace sidecar {

namespace {

LONG Read(const LONG& word) {
    return InterlockedCompareExchange(const_cast<LONG*>(&word), 0, 0);
}

// On unless SIDECAR_HANDOVER=events: the switch is there to measure and to compare.
bool HandoverSwitchedOff() {
    char value[16] = {};
    DWORD length = GetEnvironmentVariableA("SIDECAR_HANDOVER", value, sizeof value);
    return length > 0 && length < sizeof value && std::strcmp(value, "events") == 0;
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
    if (isClient_) slots_ = std::make_unique<TWatcherSlots>();
    if (!isClient_) {
        HandoverBlock* block = Block();
        std::memset(block, 0, sizeof *block);
        block->Magic = kHandoverMagic;
        block->Version = kHandoverVersion;
        InterlockedExchange(&block->ServerHandsOver, enabled_ ? 1 : 0);
    }
}

TLaneHandover::~TLaneHandover() = default;

bool TLaneHandover::Active() const {
    if (!enabled_ || isClient_ || !mapping_.View()) return false;
    const HandoverBlock* block = Block();
    return Read(block->ServerHandsOver) == 1 && Read(block->ClientHandsOver) == 1 &&
           KnownHandoverVersion(uint32_t(Read(block->ClientVersion)));
}

bool TLaneHandover::PeerHandsOver() const {
    if (!enabled_ || !isClient_ || !mapping_.View()) return false;
    const HandoverBlock* block = Block();
    return block->Magic == kHandoverMagic && KnownHandoverVersion(block->Version) &&
           Read(block->ServerHandsOver) == 1;
}

void TLaneHandover::AnnounceReceiver() {
    if (!PeerHandsOver()) return;
    lastRequest_ = Read(Block()->RequestSeq);
    InterlockedExchange(&Block()->ClientVersion, LONG(Block()->Version));
    InterlockedExchange(&Block()->ClientHandsOver, 1);
}

LONG TLaneHandover::PostRequest(HANDLE receiverEvent) {
    HandoverBlock* block = Block();
    // The interlocked increment orders the record's bytes before the number.
    LONG request = InterlockedIncrement(&block->RequestSeq);
    if (InterlockedExchange(&block->ReceiverSleeping, 0) == 1) {
        SetEvent(receiverEvent);
        ++receiverWakeups_;
    }
    return request;
}

bool TLaneHandover::Replied(LONG request) const {
    return Read(Block()->ReplySeq) == request;
}

// The reply number is the truth; the event only wakes us. A wake-up that finds no reply (an event
// left set by an earlier exchange, or a wait that returned early) goes back to sleep, so it can
// never be taken for this request's reply.
TLaneHandover::TReplyWait TLaneHandover::WaitReply(LONG request, HANDLE waitEvent, HANDLE peerProcess,
                                                   DWORD timeoutMs) {
    HandoverBlock* block = Block();
    const double start = HandoverNowUs();
    unsigned steps = 0;
    while (HandoverNowUs() - start < kReplyWatchUs) {
        if (Replied(request)) return TReplyWait::Replied;
        WatchPause(steps);
    }
    HANDLE handles[2] = {waitEvent, peerProcess};
    const DWORD count = peerProcess ? 2 : 1;
    const DWORD sleptAt = GetTickCount();
    for (;;) {
        InterlockedExchange(&block->SenderSleeping, 1);
        if (Replied(request)) break;
        const DWORD elapsed = GetTickCount() - sleptAt;
        const DWORD waited = elapsed >= timeoutMs
                                 ? WAIT_TIMEOUT
                                 : WaitForMultipleObjects(count, handles, FALSE, timeoutMs - elapsed);
        if (waited == WAIT_OBJECT_0) continue;
        InterlockedExchange(&block->SenderSleeping, 0);
        if (Replied(request)) return TReplyWait::Replied;
        return waited == WAIT_OBJECT_0 + 1 ? TReplyWait::PeerEnded : TReplyWait::TimedOut;
    }
    // If the receiver took the flag, its event is on its way and the next wait passes over it.
    InterlockedExchange(&block->SenderSleeping, 0);
    return TReplyWait::Replied;
}

bool TLaneHandover::TakeWatcherSlot() {
    return slots_ && slots_->Take();
}

void TLaneHandover::ReleaseWatcherSlot() {
    if (slots_) slots_->Release();
}

bool TLaneHandover::WatchForRequest(LONG& request, const std::atomic<bool>& terminated) {
    // Watch only while blocks flow: for a little longer than the last interval between two.
    if (lastInterval_ > kFlowIntervalUs || !TakeWatcherSlot()) {
        ReleaseWatcherSlot();
        return false;
    }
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
    // The flow stopped: the slot goes back before this receiver sleeps.
    if (!seen) ReleaseWatcherSlot();
    return seen;
}

// The request number is the truth, as for replies: every request of a sender that hands over
// bumps it, so a wake-up without a new number is not a request. It is passed over, never served:
// serving it would answer the last request again, and its completion mark could land on the record
// the sender is writing just then.
TLaneHandover::TRequest TLaneHandover::WaitRequest(LONG& request, HANDLE waitEvent,
                                                   const std::atomic<bool>& terminated) {
    HandoverBlock* block = Block();
    if (!WatchForRequest(request, terminated)) {
        for (;;) {
            InterlockedExchange(&block->ReceiverSleeping, 1);
            request = Read(block->RequestSeq);
            if (request != lastRequest_ || terminated) break;
            WaitForSingleObject(waitEvent, INFINITE);
        }
        // If the sender took the flag, its event is on its way and the next wait passes over it.
        InterlockedExchange(&block->ReceiverSleeping, 0);
    }
    if (terminated) {
        ReleaseWatcherSlot();
        return TRequest::Terminated;
    }
    const double now = HandoverNowUs();
    lastInterval_ = lastRequestAt_ > 0 ? now - lastRequestAt_ : 1e12;
    lastRequestAt_ = now;
    lastRequest_ = request;
    return TRequest::HandedOver;
}

bool TLaneHandover::TakeRequest(LONG& request) {
    const LONG now = Read(Block()->RequestSeq);
    if (now == lastRequest_) return false;
    request = lastRequest_ = now;
    return true;
}

bool TLaneHandover::BeginSleep() {
    InterlockedExchange(&Block()->ReceiverSleeping, 1);
    if (Read(Block()->RequestSeq) == lastRequest_) return true;
    EndSleep();
    return false;
}

void TLaneHandover::EndSleep() {
    // If the sender took the flag, its event is on its way and a later wait passes over it.
    InterlockedExchange(&Block()->ReceiverSleeping, 0);
}

void TLaneHandover::PostReply(LONG request, HANDLE senderEvent) {
    HandoverBlock* block = Block();
    InterlockedExchange(&block->ReplySeq, request);
    if (InterlockedExchange(&block->SenderSleeping, 0) == 1) SetEvent(senderEvent);
}

} // namespace sidecar
