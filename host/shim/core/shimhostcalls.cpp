#include "host/shim/core/shimhostcalls.h"

namespace sidecar::shim {

TShimHostCalls::TShimHostCalls(size_t capacity) {
    block_.Calls.resize(capacity);
    other_.Calls.resize(capacity);
}

// A call the plug-in made inside a block reaches us before the block's reply does, so the audio
// thread, which clears the flag only after the reply, finds it in the block lane. A request of a
// host thread in flight at the same time wins: that thread delivers once it lets go of the lock.
TShimHostCalls::TLane TShimHostCalls::FromBridge(const TCall& call) {
    TLane lane = blockInFlight_.load() && controlInFlight_.load() == 0 ? TLane::Block : TLane::Other;
    Push(lane, call);
    return lane;
}

void TShimHostCalls::Push(TLane lane, const TCall& call) {
    std::lock_guard<std::mutex> guard(lock_);
    TRing& ring = RingOf(lane);
    if (ring.Count == ring.Calls.size()) {
        dropped_.fetch_add(1);
        return;
    }
    ring.Calls[(ring.Head + ring.Count) % ring.Calls.size()] = call;
    ++ring.Count;
}

bool TShimHostCalls::Pop(TLane lane, TCall& call) {
    std::lock_guard<std::mutex> guard(lock_);
    TRing& ring = RingOf(lane);
    if (ring.Count == 0) return false;
    call = ring.Calls[ring.Head];
    ring.Head = (ring.Head + 1) % ring.Calls.size();
    --ring.Count;
    return true;
}

bool TShimHostCalls::Empty(TLane lane) {
    std::lock_guard<std::mutex> guard(lock_);
    return RingOf(lane).Count == 0;
}

} // namespace sidecar::shim
