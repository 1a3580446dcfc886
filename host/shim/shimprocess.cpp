// One block of the host's audio thread: the host's time information once, the parameter
// changes since the last block and the block's MIDI as events, the inputs, one CmdProcess, the
// outputs, and the plug-in's MIDI to the host in the same block. Nothing here allocates once
// SizeBlock has run for the host's block size, and nothing but lane 4 is used.
#include <algorithm>
#include <cstring>

#include "comms/commands.h"
#include "host/shim/shimplugin.h"

namespace sidecar::shim {

namespace {

constexpr int32_t kEventSize = int32_t(sizeof(BridgeEvent));
constexpr VstIntPtr kTimeRequest =
    kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;

int32_t AudioBytes(int32_t channels, int32_t frames) {
    return channels * frames * int32_t(sizeof(float));
}

} // namespace

void TShimPlugin::SizeBlock(int32_t frames) {
    frames = std::max(frames, 1);
    size_t size = sizeof(ProcessBlock) +
                  size_t(AudioBytes(layout_.InputChannels + layout_.OutputChannels, frames)) +
                  size_t(std::max(kMaxHostEvents, kMaxReturnedEvents)) * kEventSize;
    if (block_.size() < size) block_.assign(size, 0);
    blockFrames_ = frames;
}

// The layout the main thread handed over, taken between two blocks. Only a change of pins
// allocates here, never a steady block.
void TShimPlugin::TakePendingLayout() {
    std::unique_lock<std::mutex> guard(layoutLock_, std::try_to_lock);
    if (!guard.owns_lock() || !layoutPending_.load()) return;
    layout_ = pendingLayout_;
    layoutPending_ = false;
    SizeBlock(blockFrames_);
}

void TShimPlugin::Silence(float** outputs, int32_t frames) {
    if (!outputs || frames <= 0) return;
    for (int32_t c = 0; c < effect_.numOutputs; ++c)
        if (outputs[c]) std::fill_n(outputs[c], frames, 0.0f);
}

// effProcessEvents: the block's MIDI, kept until processReplacing sends it.
void TShimPlugin::QueueHostEvents(const VstEvents* events) {
    if (!events) return;
    int32_t count = std::max(events->numEvents, 0);
    for (int32_t i = 0; i < count && hostEventCount_ < kMaxHostEvents; ++i) {
        const VstEvent* event = events->events[i];
        if (!event || event->type != kVstMidiType) continue; // SysEx has no way into the block
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        BridgeEvent& out = hostEvents_[size_t(hostEventCount_++)];
        std::memset(&out, 0, sizeof out);
        uint8_t status = uint8_t(midi->midiData[0]), key = uint8_t(midi->midiData[1]) & 0x7F,
                velocity = uint8_t(midi->midiData[2]) & 0x7F;
        if (notesAsEvents_ && (status >> 4 == 0x8 || status >> 4 == 0x9)) {
            // A VST 3 plug-in takes notes as note events: as a MIDI message a note starts the block.
            bool on = status >> 4 == 0x9 && velocity > 0;
            out.Note.Type = on ? kEventNoteOn : kEventNoteOff;
            out.Note.Offset = std::max(midi->deltaFrames, 0);
            out.Note.NoteId = -1;
            out.Note.Note = float(key);
            out.Note.Velocity = velocity;
            out.Note.Channel = status & 0x0F;
            continue;
        }
        out.Midi.Type = kEventMidi;
        out.Midi.Offset = std::max(midi->deltaFrames, 0);
        out.Midi.Message = int32_t(uint8_t(midi->midiData[0])) | int32_t(uint8_t(midi->midiData[1])) << 8 |
                           int32_t(uint8_t(midi->midiData[2])) << 16;
    }
}

void TShimPlugin::SetParameter(int32_t index, float value) {
    if (index < 0 || index >= paramCount_) return;
    paramValues_[size_t(index)] = value;
    if (resumed_) {
        // Sent with the next block, ahead of its MIDI, as the plug-in would have it from a host
        // that calls setParameter between blocks.
        if (!paramDirty_[size_t(index)].exchange(1)) dirtyCount_.fetch_add(1);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(controlLock_);
    try {
        if (Alive()) bridge_->SetParam(index, value);
        paramsStale_ = true;
    } catch (const std::exception& e) {
        BridgeFailed("a parameter change", e.what());
    }
}

float TShimPlugin::GetParameter(int32_t index) {
    if (index < 0 || index >= paramCount_) return 0.0f;
    return paramValues_[size_t(index)].load();
}

void TShimPlugin::ProcessReplacing(float** inputs, float** outputs, int32_t frames) {
    if (!Alive() || !resumed_ || frames <= 0 || !outputs) {
        hostEventCount_ = 0;
        Silence(outputs, frames);
        return;
    }
    if (layoutPending_.load(std::memory_order_acquire)) TakePendingLayout();
    if (frames > blockFrames_) SizeBlock(frames); // a host that passes more than its block size
    const TBlockLayout& layout = layout_;
    const int32_t hostInputs = effect_.numInputs, hostOutputs = effect_.numOutputs;

    // The host's time, asked once.
    ProcessSettings& s = settings_;
    const auto* time = reinterpret_cast<const VstTimeInfo*>(HostCall(audioMasterGetTime, 0, kTimeRequest));
    HostTimeInfo timeInfo{};
    if (time) {
        if ((time->flags & kVstTempoValid) && time->tempo > 0 && time->tempo != lastTempo_) {
            lastTempo_ = time->tempo;
            // The bridge's position conversions (lane 3) follow the host's tempo; rare, and brief.
            bridge_->Services().SetTiming(lastTempo_, sampleRate_);
        }
        s.SampleRate = time->sampleRate > 0 ? int32_t(time->sampleRate + 0.5) : sampleRate_;
        s.SongPosition = int32_t(int64_t(time->samplePos));
        bool playing = (time->flags & kVstTransportPlaying) != 0;
        s.Transport = playing ? kTransportPlaying : 0;
        if (time->flags & kVstTransportChanged) s.Transport |= kTransportJumped;
        if ((time->flags & kVstTimeSigValid) && time->timeSigNumerator > 0 && time->timeSigDenominator > 0) {
            s.StepsPerBeat = time->timeSigDenominator;
            s.StepsPerBar = time->timeSigNumerator * time->timeSigDenominator;
        }
        if (time->flags & kVstPpqPosValid) timeInfo.PositionQuarters = time->ppqPos;
        if (time->flags & kVstCyclePosValid) {
            timeInfo.CycleStart = time->cycleStartPos;
            timeInfo.CycleEnd = time->cycleEndPos;
        }
    }
    s.Tempo = lastTempo_;
    s.BlockSize = blockSize_;

    // Events: the parameter changes since the last block, then the block's MIDI.
    uint8_t* data = block_.data();
    int32_t eventOffset =
        int32_t(sizeof(ProcessBlock)) + AudioBytes(layout.InputChannels + layout.OutputChannels, frames);
    auto* events = reinterpret_cast<BridgeEvent*>(data + eventOffset);
    int32_t count = 0;
    if (dirtyCount_.load(std::memory_order_acquire) > 0) {
        for (int32_t i = 0; i < paramCount_ && count < kMaxHostEvents - hostEventCount_; ++i) {
            if (!paramDirty_[size_t(i)].exchange(0)) continue;
            dirtyCount_.fetch_sub(1);
            BridgeEvent event{};
            event.Param.Type = kEventParameter;
            event.Param.Index = i;
            event.Param.Value = paramValues_[size_t(i)].load();
            std::memcpy(&events[count++], &event, sizeof event);
        }
        paramsStale_ = true;
    }
    for (int32_t i = 0; i < hostEventCount_; ++i)
        std::memcpy(&events[count++], &hostEvents_[size_t(i)], sizeof(BridgeEvent));
    hostEventCount_ = 0;

    ProcessBlock head{};
    head.Settings = s;
    head.TimeInfo = timeInfo;
    head.EventOffset = eventOffset;
    head.EventCount = count;
    head.Frames = frames;
    head.BlockFlags = layout.PerPin ? kBlockPerPin : 0;
    std::memcpy(data, &head, sizeof head);
    uint8_t* audio = data + sizeof(ProcessBlock);
    size_t channelBytes = size_t(frames) * sizeof(float);
    if (layout.PerPin)
        Interleave(inputs, hostInputs, reinterpret_cast<float*>(audio), frames);
    else
        for (int32_t c = 0; c < layout.InputChannels; ++c)
            if (inputs && c < hostInputs && inputs[c])
                std::memcpy(audio + size_t(c) * channelBytes, inputs[c], channelBytes);
            else
                std::memset(audio + size_t(c) * channelBytes, 0, channelBytes);
    audio += channelBytes * size_t(layout.InputChannels);

    // A block the plug-in faults in comes back without outputs (the bridge's guard ends it before
    // they are copied): what it returns must then be silence, not the last block's audio.
    std::memset(audio, 0, channelBytes * size_t(layout.OutputChannels));

    int32_t result = 0, param1 = 0, param2 = 0;
    int64_t value1 = 0, value2 = 0;
    int64_t dataSize = int64_t(eventOffset) + int64_t(count) * kEventSize;
    int64_t bufferSize = int64_t(eventOffset) + int64_t(std::max(count, kMaxReturnedEvents)) * kEventSize;
    bool sent = bridge_->Connection().Channel().SendCommandFull(
        CmdProcess, result, param1, param2, value1, value2, processText_, dataSize, bufferSize, data, true);
    if (!sent) {
        BridgeFailed("the audio block", bridge_->Connection().FailureReason("the audio block"));
        Silence(outputs, frames);
        return;
    }
    if (layout.PerPin)
        Deinterleave(reinterpret_cast<const float*>(audio), outputs, hostOutputs, frames);
    else
        for (int32_t c = 0; c < layout.OutputChannels && c < hostOutputs; ++c)
            if (outputs[c]) std::memcpy(outputs[c], audio + size_t(c) * channelBytes, channelBytes);
    for (int32_t c = layout.OutputChannels; c < hostOutputs; ++c)
        if (outputs[c]) std::fill_n(outputs[c], frames, 0.0f);
    SendHostEvents(data, eventOffset, frames);
}

// Plug-ins that take one buffer per pin (DirectX) have the pin's channels interleaved in it.
// Channels the host has no buffer for are silence, or are dropped.
void TShimPlugin::Interleave(float** inputs, int32_t hostInputs, float* to, int32_t frames) {
    int32_t channel = 0;
    for (int32_t width : layout_.InputPinWidths) {
        for (int32_t n = 0; n < frames; ++n)
            for (int32_t j = 0; j < width; ++j) {
                float* from = inputs && channel + j < hostInputs ? inputs[channel + j] : nullptr;
                to[n * width + j] = from ? from[n] : 0.0f;
            }
        to += size_t(width) * size_t(frames);
        channel += width;
    }
}

void TShimPlugin::Deinterleave(const float* from, float** outputs, int32_t hostOutputs, int32_t frames) {
    int32_t channel = 0;
    for (int32_t width : layout_.OutputPinWidths) {
        for (int32_t j = 0; j < width && channel + j < hostOutputs; ++j)
            if (float* to = outputs[channel + j])
                for (int32_t n = 0; n < frames; ++n)
                    to[n] = from[n * width + j];
        from += size_t(width) * size_t(frames);
        channel += width;
    }
}

// The plug-in's MIDI of this block (the reply's events) and its SysEx (lane 3, meanwhile), in one
// audioMasterProcessEvents call.
void TShimPlugin::SendHostEvents(const uint8_t* data, int32_t eventOffset, int32_t frames) {
    int32_t returned = 0;
    std::memcpy(&returned, data + offsetof(ProcessBlock, EventCount), sizeof returned);
    returned = std::clamp(returned, 0, kMaxOutEvents);
    auto* list = reinterpret_cast<VstEvents*>(eventList_.data());
    int32_t listed = 0;
    for (int32_t i = 0; i < returned; ++i) {
        BridgeEvent event;
        std::memcpy(&event, data + eventOffset + i * kEventSize, sizeof event);
        if (event.Type != kEventMidi) continue;
        VstMidiEvent& midi = outMidi_[size_t(listed)];
        std::memset(&midi, 0, sizeof midi);
        midi.type = kVstMidiType;
        midi.byteSize = sizeof(VstMidiEvent);
        midi.deltaFrames = std::clamp(event.Midi.Offset, 0, frames - 1);
        midi.flags = event.Midi.Flag ? kVstMidiEventIsRealtime : 0;
        midi.midiData[0] = char(event.Midi.Message & 0xFF);
        midi.midiData[1] = char((event.Midi.Message >> 8) & 0xFF);
        midi.midiData[2] = char((event.Midi.Message >> 16) & 0xFF);
        list->events[listed++] = reinterpret_cast<VstEvent*>(&midi);
    }
    std::lock_guard<std::mutex> guard(sysExLock_);
    int32_t sysEx = sysExCount_.load();
    for (int32_t i = 0; i < sysEx; ++i)
        list->events[listed++] = reinterpret_cast<VstEvent*>(&outSysEx_[size_t(i)]);
    if (listed > 0) {
        list->numEvents = listed;
        list->reserved = 0;
        HostCall(audioMasterProcessEvents, 0, 0, list);
    }
    sysExCount_ = 0;
    sysExUsed_ = 0;
}

} // namespace sidecar::shim
