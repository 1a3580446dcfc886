#pragma once
// The audio block, CmdProcess's payload: the header (ProcessBlock), every input buffer, room for
// every output buffer, then the events, with room after them for the kMaxReturnedEvents the bridge
// may return. The host writes blocks with TBlockWriter into memory it owns and sized beforehand,
// so a block on a host's audio thread allocates nothing; the bridge reads the header once with
// ReadBlockHeader and checks it before a byte of the payload moves.
#include <cstdint>

#include "comms/recordfields.h"
#include "comms/wirerecords.h"

namespace sidecar {

constexpr int64_t kBlockEventSize = sizeof(BridgeEvent);

// Bytes of a block with this many floats of inputs and outputs and room for eventRoom events
// (never less than kMaxReturnedEvents).
int64_t BlockBytes(int64_t inputFloats, int64_t outputFloats, int64_t eventRoom = 0);

class TBlockWriter {
public:
    // buffer holds BlockBytes(inputFloats, outputFloats, events to send) bytes at least.
    TBlockWriter(uint8_t* buffer, int64_t capacity, int64_t inputFloats, int64_t outputFloats);

    // Where the inputs go: every buffer of the block, one after another.
    float* Inputs() const { return reinterpret_cast<float*>(buffer_ + sizeof(ProcessBlock)); }
    // Where the outputs come back; cleared by ClearOutputs, so a block that returns none is silence.
    float* Outputs() const { return Inputs() + inputFloats_; }
    void ClearOutputs() const;
    // Where the events to send go (at most EventRoom()); the plug-in's come back to the same place.
    BridgeEvent* Events() const { return reinterpret_cast<BridgeEvent*>(buffer_ + eventOffset_); }
    int64_t EventRoom() const { return (capacity_ - eventOffset_) / kBlockEventSize; }
    int32_t EventOffset() const { return int32_t(eventOffset_); }

    // Writes the header for eventCount events written; returns the payload to send, with room for
    // the events that may come back.
    TPayload Finish(const ProcessSettings& settings, const HostTimeInfo& timeInfo, bool perPin,
                    int32_t frames, int32_t eventCount) const;

    // After the reply: the number of events the plug-in returned, as the bridge wrote it. A count
    // outside 0..kMaxReturnedEvents (or beyond the room) is the reader's to refuse or clamp.
    int32_t ReturnedEventCount() const;

private:
    uint8_t* buffer_;
    int64_t capacity_;
    int64_t inputFloats_;
    int64_t outputFloats_;
    int64_t eventOffset_;
};

// The bridge's one copy of a block's header, read before anything else: the host may change the
// lane meanwhile. Raises TBadRequest when the payload is shorter than the header, or the event
// array does not fit it.
ProcessBlock ReadBlockHeader(const TPayload& block);

} // namespace sidecar
