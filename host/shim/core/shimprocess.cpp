// One block of the host's audio thread: the host's time information once, the parameter
// changes since the last block and the block's MIDI as events, the inputs, one CmdProcess, the
// outputs, and the plug-in's MIDI to the host in the same block. Nothing here allocates once
// SizeBlock has run for the host's block size, and nothing but lane 4 is used.
#include <algorithm>
#include <cstring>

#include "comms/blockcodec.h"
#include "comms/commands.h"
#include "comms/requestset.h"
#include "host/shim/core/shimplugin.h"

namespace sidecar::shim {

namespace {
constexpr VstIntPtr kTimeRequest =
    kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstCyclePosValid | kVstTimeSigValid;
} // namespace

// The block for frames of a layout, and the audio lane to carry it, sized on a host thread: the
// audio thread sizes neither (growing the lane waits on the bridge's window thread).
void TShimPlugin::SizeBlockFor(std::vector<uint8_t>& block, const TBlockLayout& layout, int32_t frames) {
    const size_t size = size_t(BlockBytes(int64_t(layout.InputChannels) * frames,
                                          int64_t(layout.OutputChannels) * frames, kMaxHostEvents));
    if (block.size() < size) block.assign(size, 0);
    if (Alive() && !bridge_->Connection().Channel().ReserveLane(CmdProcess, int64_t(size)))
        BridgeFailed("sizing the audio lane",
                     bridge_->Connection().FailureReason("the audio lane's new size"));
}

// At a resume, before the audio thread runs.
void TShimPlugin::SizeBlock(int32_t frames) {
    blockFrames_ = std::max(frames, 1);
    SizeBlockFor(block_, layout_, blockFrames_);
    std::lock_guard<std::mutex> guard(layoutLock_);
    if (layoutPending_) SizeBlockFor(pendingBlock_, pendingLayout_, blockFrames_);
}

// The layout and the block a host thread prepared, taken between two blocks by swapping: nothing
// is allocated or freed on the audio thread.
void TShimPlugin::TakePendingLayout() {
    std::unique_lock<std::mutex> guard(layoutLock_, std::try_to_lock);
    if (!guard.owns_lock() || !layoutPending_.load()) return;
    std::swap(layout_, pendingLayout_);
    std::swap(block_, pendingBlock_);
    layoutPending_ = false;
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
    TControlScope scope(*this);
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

    // The host's time, asked once.
    ProcessSettings& s = settings_;
    const auto* time =
        timeInfoAllowed_.load(std::memory_order_relaxed)
            ? reinterpret_cast<const VstTimeInfo*>(HostCall(audioMasterGetTime, 0, kTimeRequest))
            : nullptr;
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

    // A host that passes more frames than the block size it announced gets its block in parts of
    // that size: the block and the lane were sized at the resume, and the audio thread grows
    // neither (growing the lane would wait on the bridge's window thread).
    const int32_t songPosition = s.SongPosition;
    const double quarters = timeInfo.PositionQuarters;
    for (int32_t start = 0; start < frames;) {
        const int32_t part = std::min(frames - start, blockFrames_);
        s.SongPosition = songPosition + start;
        timeInfo.PositionQuarters =
            quarters + double(start) * lastTempo_ / 60.0 / double(std::max(s.SampleRate, 1));
        if (!ProcessPart(inputs, outputs, start, part, frames, timeInfo)) {
            Silence(outputs, frames);
            break;
        }
        start += part;
    }
    s.SongPosition = songPosition;
    hostEventCount_ = 0;
}

// Frames [start, start + frames) of the host's block of total frames. The parameter changes go
// with the first part, each MIDI event with the part its frame falls in (or the last).
bool TShimPlugin::ProcessPart(float** inputs, float** outputs, int32_t start, int32_t frames, int32_t total,
                              const HostTimeInfo& timeInfo) {
    const TBlockLayout& layout = layout_;
    const int32_t hostInputs = effect_.numInputs, hostOutputs = effect_.numOutputs;
    const bool last = start + frames >= total;

    const int64_t inputFloats = int64_t(layout.InputChannels) * frames;
    const int64_t outputFloats = int64_t(layout.OutputChannels) * frames;
    if (int64_t(block_.size()) < BlockBytes(inputFloats, outputFloats, kMaxHostEvents)) {
        BridgeFailed("the audio block", "the block was not sized for this layout");
        return false;
    }
    const TBlockWriter writer(block_.data(), int64_t(block_.size()), inputFloats, outputFloats);

    // Events: the parameter changes since the last block, then the block's MIDI.
    BridgeEvent* events = writer.Events();
    int32_t count = 0;
    if (start == 0 && dirtyCount_.load(std::memory_order_acquire) > 0) {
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
    for (int32_t i = 0; i < hostEventCount_; ++i) {
        BridgeEvent event = hostEvents_[size_t(i)];
        const int32_t offset = event.Midi.Offset; // a note event keeps its frame at the same place
        if (offset < start || (offset >= start + frames && !last)) continue; // another part's
        event.Midi.Offset = std::min(offset - start, frames - 1);
        std::memcpy(&events[count++], &event, sizeof(BridgeEvent));
    }

    float* const in = writer.Inputs();
    const size_t channelFrames = size_t(frames);
    if (layout.PerPin)
        Interleave(inputs, hostInputs, start, in, frames);
    else
        for (int32_t c = 0; c < layout.InputChannels; ++c)
            if (inputs && c < hostInputs && inputs[c])
                std::memcpy(in + size_t(c) * channelFrames, inputs[c] + start, channelFrames * sizeof(float));
            else
                std::fill_n(in + size_t(c) * channelFrames, channelFrames, 0.0f);

    // A block the plug-in faults in comes back without outputs (the bridge's guard ends it before
    // they are copied): what it returns must then be silence, not the last block's audio.
    writer.ClearOutputs();

    TAudioBlockRequest request;
    request.Block = writer.Finish(settings_, timeInfo, layout.PerPin, frames, count);
    TAudioBlockRequest::TReply reply;
    hostCalls_.BlockStarted();
    const bool sent = SendRequest(bridge_->Connection().Channel(), request, reply);
    hostCalls_.BlockEnded();
    // What the plug-in asked of the host inside its process call, made where it would have.
    DeliverHostCalls(TShimHostCalls::TLane::Block);
    if (!sent) {
        BridgeFailed("the audio block", bridge_->Connection().FailureReason("the audio block"));
        return false;
    }
    const float* const out = writer.Outputs();
    if (layout.PerPin)
        Deinterleave(out, outputs, hostOutputs, start, frames);
    else
        for (int32_t c = 0; c < layout.OutputChannels && c < hostOutputs; ++c)
            if (outputs[c])
                std::memcpy(outputs[c] + start, out + size_t(c) * channelFrames,
                            channelFrames * sizeof(float));
    for (int32_t c = layout.OutputChannels; c < hostOutputs; ++c)
        if (outputs[c]) std::fill_n(outputs[c] + start, frames, 0.0f);
    SendHostEvents(writer, start, frames);
    return true;
}

// Plug-ins that take one buffer per pin (DirectX) have the pin's channels interleaved in it.
// Channels the host has no buffer for are silence, or are dropped.
void TShimPlugin::Interleave(float** inputs, int32_t hostInputs, int32_t start, float* to, int32_t frames) {
    int32_t channel = 0;
    for (int32_t width : layout_.InputPinWidths) {
        for (int32_t n = 0; n < frames; ++n)
            for (int32_t j = 0; j < width; ++j) {
                float* from = inputs && channel + j < hostInputs ? inputs[channel + j] : nullptr;
                to[n * width + j] = from ? from[start + n] : 0.0f;
            }
        to += size_t(width) * size_t(frames);
        channel += width;
    }
}

void TShimPlugin::Deinterleave(const float* from, float** outputs, int32_t hostOutputs, int32_t start,
                               int32_t frames) {
    int32_t channel = 0;
    for (int32_t width : layout_.OutputPinWidths) {
        for (int32_t j = 0; j < width && channel + j < hostOutputs; ++j)
            if (float* to = outputs[channel + j])
                for (int32_t n = 0; n < frames; ++n)
                    to[start + n] = from[n * width + j];
        from += size_t(width) * size_t(frames);
        channel += width;
    }
}

// The plug-in's MIDI of this block (the reply's events) and its SysEx (lane 3, meanwhile), in one
// audioMasterProcessEvents call.
void TShimPlugin::SendHostEvents(const TBlockWriter& block, int32_t start, int32_t frames) {
    const int32_t returned = int32_t(std::clamp<int64_t>(
        block.ReturnedEventCount(), 0, std::min<int64_t>(kMaxOutEvents, block.EventRoom())));
    auto* list = reinterpret_cast<VstEvents*>(eventList_.data());
    int32_t listed = 0;
    for (int32_t i = 0; i < returned; ++i) {
        BridgeEvent event;
        std::memcpy(&event, block.Events() + i, sizeof event);
        if (event.Type != kEventMidi) continue;
        VstMidiEvent& midi = outMidi_[size_t(listed)];
        std::memset(&midi, 0, sizeof midi);
        midi.type = kVstMidiType;
        midi.byteSize = sizeof(VstMidiEvent);
        midi.deltaFrames = start + std::clamp(event.Midi.Offset, 0, frames - 1);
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
