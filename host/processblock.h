#pragma once
// The host library's audio block: a request of vectors written into one block (comms/blockcodec.h)
// and the reply read back into vectors. Sent by TBridgeHost; no channel code, so forged replies can
// be checked in one process.
#include <cstdint>
#include <vector>

#include "comms/recordfields.h"
#include "comms/wirerecords.h"

namespace sidecar {

struct TProcessRequest {
    ProcessSettings Settings{};
    HostTimeInfo TimeInfo{};
    bool PerPin = false;     // one buffer per pin (else one per channel)
    bool ResetFirst = false; // Param1 = 1
    int32_t Frames = 0;
    // Per channel: one buffer of Frames floats per input channel. Per pin: Frames x Channels floats
    // per input pin, in the layout the plug-in's wrapper takes.
    std::vector<std::vector<float>> Inputs;
    // Floats in each output buffer, in the same sense.
    std::vector<size_t> OutputSizes;
    std::vector<BridgeEvent> Events;
};

struct TProcessReply {
    std::vector<std::vector<float>> Outputs;
    std::vector<BridgeEvent> Events; // what the plug-in sent (MIDI, type 0)
};

class TProcessBlock {
public:
    // Writes the block (comms/blockcodec.h) and returns the payload to send. Raises when a buffer
    // has the wrong size or the block would not fit the record's int32 fields.
    TPayload Build(const TProcessRequest& request);

    uint8_t* Data() { return bytes_.data(); }
    // EventOffset + EventCount x 44: what is sent.
    int64_t DataSize() const { return payload_.Size; }
    // Room for 4096 returned events after EventOffset: what may come back.
    int64_t BufferSize() const { return payload_.Capacity; }
    int32_t EventOffset() const { return eventOffset_; }

    // Reads the reply that came back into Data(). Our own offsets are used, never the ones in the
    // reply; a returned event count outside 0..4096 raises.
    TProcessReply Read() const;

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> outputSizes_;
    int64_t outputOffset_ = 0;
    int32_t eventOffset_ = 0;
    TPayload payload_;
};

// Convenience constructors of events.
BridgeEvent MidiEvent(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2, int32_t port = 0);
BridgeEvent ParamEvent(int32_t index, float value, bool refreshEditors = false, bool notify = false);

// The returned MIDI message's bytes: status, data 1, data 2.
inline uint8_t MidiStatus(const BridgeEvent& e) {
    return uint8_t(e.Midi.Message & 0xFF);
}
inline uint8_t MidiData1(const BridgeEvent& e) {
    return uint8_t((e.Midi.Message >> 8) & 0xFF);
}
inline uint8_t MidiData2(const BridgeEvent& e) {
    return uint8_t((e.Midi.Message >> 16) & 0xFF);
}

} // namespace sidecar
