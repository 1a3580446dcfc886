#pragma once
// Calls to the host that the shim learns of where it must not make them. The bridge's lane 3
// thread must never wait on the host: a host whose automation handler asks the plug-in for a
// parameter's text, or waits for its own user-interface thread, would wait on a request of ours
// that waits on the bridge, which waits on that very handler. And nothing is called while the
// shim holds its control lock, which the host's other calls need. So such calls wait here and are
// made where a plug-in loaded directly would make them:
// - those the plug-in made while the host's audio thread waited for a block: by that thread, as
//   soon as the block is back (a plug-in calls from inside its process call);
// - the others: by the host's thread whose request was in flight, once it has let go of the lock
//   (a plug-in calls from inside setParameter or setProgram), or else by the host's
//   user-interface thread (the shim's notice window) or its next idle call.
// Nothing here allocates once made, so the audio thread may deliver.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vst2/vst2abi.h"

namespace sidecar::shim {

class TShimHostCalls {
public:
    struct TCall {
        int32_t Opcode = 0;
        int32_t Index = 0;
        vst2::VstIntPtr Value = 0;
        float Opt = 0.0f;
    };
    enum class TLane { Block, Other };

    explicit TShimHostCalls(size_t capacity);

    // The audio thread around one block's request.
    void BlockStarted() { blockInFlight_.store(true); }
    void BlockEnded() { blockInFlight_.store(false); }
    // A host thread around its requests under the control lock.
    void ControlStarted() { controlInFlight_.fetch_add(1); }
    void ControlEnded() { controlInFlight_.fetch_sub(1); }

    // What the bridge asked for, queued where it will be delivered (see above). Returns the lane;
    // a call that finds the queue full is dropped and counted.
    TLane FromBridge(const TCall& call);
    void Push(TLane lane, const TCall& call);
    bool Pop(TLane lane, TCall& call);
    bool Empty(TLane lane);
    uint64_t Dropped() const { return dropped_.load(); }

private:
    struct TRing {
        std::vector<TCall> Calls;
        size_t Head = 0;
        size_t Count = 0;
    };
    TRing& RingOf(TLane lane) { return lane == TLane::Block ? block_ : other_; }

    std::mutex lock_;
    TRing block_, other_;
    std::atomic<bool> blockInFlight_{false};
    std::atomic<int32_t> controlInFlight_{0};
    std::atomic<uint64_t> dropped_{0};
};

} // namespace sidecar::shim
