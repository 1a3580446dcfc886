// One block of audio (CmdProcess on the lane 4 thread): settings, events, buffers, the plug-in's
// process call and the returned MIDI. Every offset and count in the block is checked against
// the payload before anything is read or written.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bridge/bridgeclient.h"
#include "comms/blockcodec.h"
#include "comms/commands.h"
#include "util/fpu.h"
#include "util/textformat.h"

namespace sidecar {

namespace {
constexpr int kMaxChannelsPerPin = 1024;
// A block never holds more frames than this, whatever its layout: without pins the payload bounds
// nothing, and plug-ins size their own work by the frames they are given. 2^20 frames are 21 s at
// 48 kHz, far beyond any host's block.
constexpr int64_t kMaxBlockFrames = int64_t(1) << 20;
constexpr int64_t kEventSize = kBlockEventSize;

// Floats per frame of each buffer: one per pin (its channel count) or one per channel (1 each).
// Fills the caller's vector, whose memory is kept from block to block.
void BufferWidths(const std::vector<PinInfo>& pins, bool perPin, std::vector<int>& widths) {
    widths.clear();
    for (const PinInfo& pin : pins) {
        int channels = std::clamp<int>(pin.Channels, 0, kMaxChannelsPerPin);
        if (perPin)
            widths.push_back(channels);
        else
            widths.insert(widths.end(), size_t(channels), 1);
    }
}

int64_t FloatsPerFrame(const std::vector<int>& widths) {
    int64_t total = 0;
    for (int width : widths)
        total += width;
    return total;
}

bool Bit(const uint32_t (&words)[8], int index) {
    return index < 256 && (words[index / 32] >> (index % 32)) & 1u;
}

size_t RoundUpTo8(int64_t floats) {
    return size_t((floats + 7) / 8 * 8);
}
} // namespace

void TBridgeClient::AllocateBuffers(int frames, bool perPin) {
    TBaseAudioPlugin* plugin = plugin_.load();
    if (!plugin) return;
    std::vector<PinInfo> inputs, outputs;
    plugin->CopyPinTables(inputs, outputs);
    BufferWidths(inputs, perPin, inputWidths_);
    BufferWidths(outputs, perPin, outputWidths_);
    SizeBuffers(inputWidths_, outputWidths_, frames);
}

void TBridgeClient::SizeBuffers(const std::vector<int>& in, const std::vector<int>& out, int frames) {
    bool changed = false;
    if (in.size() != inputBuffers_.size()) {
        inputBuffers_.assign(in.size(), {});
        changed = true;
    }
    if (out.size() != outputBuffers_.size()) {
        outputBuffers_.assign(out.size(), {});
        changed = true;
    }
    if (bufferFrames_ < frames || changed) bufferFrames_ = frames + 256;
    // Every buffer holds its width for BufferFrames, also when only a pin's channel count changed;
    // buffers never shrink.
    for (size_t i = 0; i < in.size(); ++i)
        inputBuffers_[i].resize(
            std::max(inputBuffers_[i].size(), RoundUpTo8(int64_t(in[i]) * bufferFrames_)));
    for (size_t i = 0; i < out.size(); ++i)
        outputBuffers_[i].resize(
            std::max(outputBuffers_[i].size(), RoundUpTo8(int64_t(out[i]) * bufferFrames_)));
    inputPointers_.resize(inputBuffers_.size());
    outputPointers_.resize(outputBuffers_.size());
    for (size_t i = 0; i < inputBuffers_.size(); ++i)
        inputPointers_[i] = inputBuffers_[i].data();
    for (size_t i = 0; i < outputBuffers_.size(); ++i)
        outputPointers_[i] = outputBuffers_[i].data();
}

void TBridgeClient::ApplySettings(const ProcessSettings& s) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    if (s.SampleRate != plugin.GetSampleRate()) plugin.SetSampleRate(s.SampleRate);
    if (s.BlockSize != plugin.GetBlockSize()) plugin.SetBlockSize(s.BlockSize);
    if (s.Tempo != plugin.GetTempo()) plugin.SetTempo(s.Tempo);
    plugin.SetTimeSignature(s.StepsPerBar, s.StepsPerBeat, s.TicksPerQuarter);
    plugin.SetLatencies(s.InputLatency, s.OutputLatency);
    if (s.ProcessFlags != plugin.GetProcessFlags()) plugin.SetProcessFlags(s.ProcessFlags);
    bool playing = (s.Transport & kTransportPlaying) != 0;
    if (playing != plugin.IsPlaying()) plugin.SetPlaying(playing);
    plugin.SetSongPosition(s.SongPosition, (s.Transport & kTransportJumped) != 0);
}

// Against a copy of the pin states that belongs to the calling thread (the block's own, or one
// taken for an activation), which follows the changes it makes.
void TBridgeClient::ApplyConnections(const ProcessSettings& s, std::vector<TPinBuffer>& inputs,
                                     std::vector<TPinBuffer>& outputs) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    auto apply = [&](bool isInput, const uint32_t(&bits)[8], std::vector<TPinBuffer>& states) {
        for (size_t i = 0; i < states.size(); ++i)
            if (Bit(bits, int(i)) != states[i].Connected) {
                plugin.SetPinConnected(isInput, int(i), Bit(bits, int(i)));
                states[i].Connected = Bit(bits, int(i));
            }
    };
    apply(true, s.InputConnected, inputs);
    apply(false, s.OutputConnected, outputs);
}

void TBridgeClient::DeliverEvent(TBaseAudioPlugin& plugin, const BridgeEvent& event) {
    switch (event.Type) {
    case kEventMidi:
        plugin.MidiMessage(event.Midi.Port, event.Midi.Message, event.Midi.Offset);
        break;
    case kEventNoteOn:
        plugin.NoteOn(event.Note.Port, event.Note.NoteId, event.Note.Note, event.Note.Velocity,
                      event.Note.Channel, event.Note.Length, event.Note.EventFlags & 1, event.Note.Offset);
        break;
    case kEventNoteOff:
        plugin.NoteOff(event.Note.Port, event.Note.NoteId, event.Note.Note, event.Note.Velocity,
                       event.Note.Channel, event.Note.EventFlags & 1, event.Note.Offset);
        break;
    case kEventParameter:
        plugin.SetParamValue(event.Param.Index, event.Param.RefreshEditors != 0, event.Param.Value,
                             event.Param.Notify != 0);
        break;
    case kEventPitchBend:
        plugin.PitchBend(event.PitchBend.Port, event.PitchBend.Channel, event.PitchBend.Offset,
                         event.PitchBend.Cents);
        break;
    case kEventBendRange:
        plugin.SetPitchBendRange(event.BendRange.Semitones);
        break;
    default:
        break; // other types are skipped
    }
}

TAudioBlockRequest::TReply TBridgeClient::Answer(const TAudioBlockRequest& request) {
    TBaseAudioPlugin& plugin = RequirePlugin();
    uint8_t* const data = static_cast<uint8_t*>(request.Block.Data);
    const ProcessBlock block = ReadBlockHeader(request.Block);

    // Until the plug-in has run, the block returns no events: a block it faults in must not hand
    // the host's own events back as the plug-in's.
    const int32_t noEvents = 0;
    std::memcpy(data + offsetof(ProcessBlock, EventCount), &noEvents, sizeof noEvents);

    if (request.ResetFirst) plugin.Reset();
    {
        std::lock_guard<std::mutex> guard(timeInfoLock_);
        timeInfo_ = block.TimeInfo;
    }
    ApplySettings(block.Settings);
    for (int32_t i = 0; i < block.EventCount; ++i) {
        BridgeEvent event;
        std::memcpy(&event, data + block.EventOffset + i * kEventSize, sizeof event);
        DeliverEvent(plugin, event);
    }

    // The layout is taken after the events (a parameter change may have changed the pins) and
    // holds until the plug-in returns, whatever another thread describes meanwhile.
    plugin.BeginBlock();
    struct TBlockEnd {
        TBaseAudioPlugin& Plugin;
        ~TBlockEnd() { Plugin.EndBlock(); }
    } blockEnd{plugin};
    ApplyConnections(block.Settings, plugin.BlockInputStates(), plugin.BlockOutputStates());
    bool perPin = (block.BlockFlags & kBlockPerPin) != 0;
    BufferWidths(plugin.BlockInputPins(), perPin, inputWidths_);
    BufferWidths(plugin.BlockOutputPins(), perPin, outputWidths_);
    const std::vector<int>& in = inputWidths_;
    const std::vector<int>& out = outputWidths_;
    int64_t frames = block.Frames;
    int64_t audioBytes = (FloatsPerFrame(in) + FloatsPerFrame(out)) * frames * int64_t(sizeof(float));
    if (frames > kMaxBlockFrames)
        throw std::runtime_error(FormatText("Audio of %d frames is more than a block may hold (%lld)",
                                            block.Frames, (long long)kMaxBlockFrames));
    if (frames < 0 || int64_t(sizeof(ProcessBlock)) + audioBytes > block.EventOffset)
        throw std::runtime_error(FormatText("Audio of %d frames does not fit before the events at %d",
                                            block.Frames, block.EventOffset));

    SizeBuffers(in, out, int(frames));
    uint8_t* audio = data + sizeof(ProcessBlock);
    for (size_t i = 0; i < in.size(); ++i) {
        size_t bytes = size_t(in[i] * frames) * sizeof(float);
        std::memcpy(inputBuffers_[i].data(), audio, bytes);
        audio += bytes;
    }
    for (size_t i = 0; i < out.size(); ++i)
        std::fill_n(outputBuffers_[i].begin(), size_t(out[i] * frames), 0.0f);
    if (perPin)
        plugin.ProcessPins(inputPointers_.data(), outputPointers_.data(), int(frames));
    else
        plugin.Process(inputPointers_.data(), outputPointers_.data(), int(frames));
    for (size_t i = 0; i < out.size(); ++i) {
        size_t bytes = size_t(out[i] * frames) * sizeof(float);
        std::memcpy(audio, outputBuffers_[i].data(), bytes);
        audio += bytes;
    }
    TAudioBlockRequest::TReply reply{request.Block.Size};
    ReturnEvents(request, reply.PayloadSize, block);
    ResetFpuState();
    return reply;
}

// The events go where the host's were; the reply grows by those beyond the host's count.
void TBridgeClient::ReturnEvents(const TAudioBlockRequest& request, int64_t& replySize,
                                 const ProcessBlock& block) {
    uint8_t* const data = static_cast<uint8_t*>(request.Block.Data);
    const int64_t capacity = request.Block.Capacity;
    std::lock_guard<std::mutex> guard(eventLock_);
    int64_t count = std::min<int64_t>(int64_t(queuedEvents_.size()), kMaxReturnedEvents);
    // Never past the lane, whatever room the host left after the event array.
    int64_t fits = (capacity - block.EventOffset) / kEventSize;
    if (count > fits) count = std::max<int64_t>(0, fits);
    if (count > block.EventCount) replySize += (count - block.EventCount) * kEventSize;
    if (replySize > capacity) replySize = capacity;
    if (count > 0) std::memcpy(data + block.EventOffset, queuedEvents_.data(), size_t(count) * kEventSize);
    queuedEvents_.clear();
    int32_t returned = int32_t(count);
    std::memcpy(data + offsetof(ProcessBlock, EventCount), &returned, sizeof returned);
}

} // namespace sidecar
