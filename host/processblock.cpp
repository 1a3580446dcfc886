/*
 * Turns a TProcessRequest into one block in bytes_ and reads the bridge's reply back out of it.
 * Build checks buffer sizes, writes inputs, cleared outputs and events through TBlockWriter, and
 * remembers where the outputs and returned events sit. Read uses only those remembered offsets and
 * sizes, so it must follow a Build, and it reads the buffer as it stands at that time. MidiEvent
 * and ParamEvent fill the event records a request carries.
 */
#include "host/processblock.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "comms/blockcodec.h"
#include "comms/commands.h"
#include "util/textformat.h"

namespace sidecar {

TPayload TProcessBlock::Build(const TProcessRequest& request) {
    if (request.Frames < 0) throw std::runtime_error("A block cannot have a negative frame count");
    size_t frames = size_t(request.Frames);
    // Per channel, every input and output buffer holds exactly Frames floats.
    if (!request.PerPin) {
        for (const std::vector<float>& input : request.Inputs)
            if (input.size() != frames)
                throw std::runtime_error(FormatText("An input channel holds %u floats, not %u",
                                                    unsigned(input.size()), unsigned(frames)));
        for (size_t size : request.OutputSizes)
            if (size != frames)
                throw std::runtime_error(
                    FormatText("An output channel must hold %u floats", unsigned(frames)));
    } else {
        // Per pin, a pin's buffer is Frames x its channel count.
        for (const std::vector<float>& input : request.Inputs)
            if (frames == 0 ? !input.empty() : input.size() % frames != 0)
                throw std::runtime_error("An input pin's buffer is not a whole number of frames");
        for (size_t size : request.OutputSizes)
            if (frames == 0 ? size != 0 : size % frames != 0)
                throw std::runtime_error("An output pin's buffer is not a whole number of frames");
    }
    // Sizes are summed in int64 so that an oversized request is caught by the check below rather
    // than wrapping.
    int64_t inputFloats = 0, outputFloats = 0;
    for (const std::vector<float>& input : request.Inputs)
        inputFloats += int64_t(input.size());
    for (size_t size : request.OutputSizes)
        outputFloats += int64_t(size);
    const int64_t total = BlockBytes(inputFloats, outputFloats, int64_t(request.Events.size()));
    if (total > int64_t(std::numeric_limits<int32_t>::max()))
        throw std::runtime_error("The block is too large for one request");

    // The buffer only grows: a host that sends blocks of one shape allocates once.
    if (bytes_.size() < size_t(total)) bytes_.resize(size_t(total));
    TBlockWriter writer(bytes_.data(), total, inputFloats, outputFloats);
    float* at = writer.Inputs();
    // Inputs are packed back to back in request order; at advances by each buffer's float count,
    // empty buffers included.
    for (const std::vector<float>& input : request.Inputs) {
        if (!input.empty()) std::memcpy(at, input.data(), input.size() * sizeof(float));
        at += input.size();
    }
    // What the bridge does not write comes back as silence.
    writer.ClearOutputs();
    if (!request.Events.empty())
        std::memcpy(writer.Events(), request.Events.data(), request.Events.size() * sizeof(BridgeEvent));
    // Output sizes and both offsets are saved for Read; the outputs' offset is measured from the
    // start of bytes_.
    outputSizes_ = request.OutputSizes;
    outputOffset_ = int64_t(reinterpret_cast<uint8_t*>(writer.Outputs()) - bytes_.data());
    eventOffset_ = writer.EventOffset();
    payload_ = writer.Finish(request.Settings, request.TimeInfo, request.PerPin, request.Frames,
                             int32_t(request.Events.size()));
    return payload_;
}

TProcessReply TProcessBlock::Read() const {
    TProcessReply reply;
    // Before any Build there is nothing to read, and an empty reply is returned.
    if (!payload_.Data) return reply;
    size_t at = size_t(outputOffset_);
    for (size_t size : outputSizes_) {
        std::vector<float> output(size);
        if (size) std::memcpy(output.data(), bytes_.data() + at, size * sizeof(float));
        // Outputs are read back to back, in the order and sizes Build was given.
        at += size * sizeof(float);
        reply.Outputs.push_back(std::move(output));
    }
    int32_t count = 0;
    // The count comes from the EventCount field of the ProcessBlock header at the start of the
    // buffer.
    std::memcpy(&count, bytes_.data() + offsetof(ProcessBlock, EventCount), sizeof count);
    if (count < 0 || count > kMaxReturnedEvents)
        throw std::runtime_error(
            FormatText("The bridge returned %d events (at most %d are possible)", count, kMaxReturnedEvents));
    // The buffer has room for kMaxReturnedEvents after our EventOffset, so count events fit.
    reply.Events.resize(size_t(count));
    if (count > 0)
        std::memcpy(reply.Events.data(), bytes_.data() + eventOffset_, size_t(count) * sizeof(BridgeEvent));
    return reply;
}

BridgeEvent MidiEvent(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2, int32_t port) {
    BridgeEvent event{};
    event.Midi.Type = kEventMidi;
    event.Midi.Port = port;
    event.Midi.Offset = offset;
    // Status goes in the low byte, then data 1, then data 2: note on 0x90, key 60 and velocity 100
    // pack to 0x643C90, which MidiStatus, MidiData1 and MidiData2 unpack.
    event.Midi.Message = int32_t(status) | int32_t(data1) << 8 | int32_t(data2) << 16;
    return event;
}

BridgeEvent ParamEvent(int32_t index, float value, bool refreshEditors, bool notify) {
    BridgeEvent event{};
    event.Param.Type = kEventParameter;
    event.Param.Index = index;
    event.Param.Value = value;
    // The two flags go into the record as 0 or 1.
    event.Param.RefreshEditors = refreshEditors ? 1 : 0;
    event.Param.Notify = notify ? 1 : 0;
    return event;
}

} // namespace sidecar
