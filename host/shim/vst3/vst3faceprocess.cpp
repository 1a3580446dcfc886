// One process call of the host's audio thread: the host's buffers mapped onto the plug-in's
// channels, the process context as the block's time, note events and mapped MIDI controllers as
// MIDI at their frames, the parameter changes at their sample offsets, and the plug-in's MIDI and
// automation back as output events and output parameter changes. A block without automation
// inside it is one call of the core, so one CmdProcess; a change at a later frame splits the
// block there, as a VST 2 host that automates inside a block does. Nothing here allocates:
// buffers and lists are sized at setupProcessing and setActive.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/shim/vst3/vst3face.h"

namespace sidecar::shim {

using namespace sidecar::vst2;

namespace {

// Frames the face's spare buffers hold at least: hosts may pass more than they announced.
constexpr int32_t kMinBufferFrames = 4096;

// Stable and in place (std::stable_sort may allocate): the lists are short and nearly in order.
template <typename T, typename Less> void SortInPlace(T* items, int32_t count, Less less) {
    for (int32_t i = 1; i < count; ++i) {
        T item = items[i];
        int32_t j = i;
        for (; j > 0 && less(item, items[j - 1]); --j)
            items[j] = items[j - 1];
        items[j] = item;
    }
}

// A normalised value as a MIDI data byte.
int32_t MidiByte(double value) {
    return std::clamp(int32_t(std::lround(value * 127.0)), 0, 127);
}

} // namespace

tresult TVst3Face::setBusArrangements(SpeakerArrangement* inputs, int32_t numIns, SpeakerArrangement* outputs,
                                      int32_t numOuts) {
    // The plug-in's pins are what it accepts: the host may ask for exactly those.
    if (numIns != int32_t(inputBuses_.size()) || numOuts != int32_t(outputBuses_.size())) return kResultFalse;
    for (int32_t i = 0; i < numIns; ++i)
        if (!inputs || inputs[i] != ArrangementOf(inputBuses_[size_t(i)].Channels)) return kResultFalse;
    for (int32_t i = 0; i < numOuts; ++i)
        if (!outputs || outputs[i] != ArrangementOf(outputBuses_[size_t(i)].Channels)) return kResultFalse;
    return kResultOk;
}

tresult TVst3Face::getBusArrangement(BusDirection dir, int32_t index, SpeakerArrangement& arr) {
    const std::vector<TBus>& buses = dir == kInput ? inputBuses_ : outputBuses_;
    if (index < 0 || size_t(index) >= buses.size()) return kInvalidArgument;
    arr = ArrangementOf(buses[size_t(index)].Channels);
    return kResultOk;
}

tresult TVst3Face::canProcessSampleSize(int32_t symbolicSampleSize) {
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32_t TVst3Face::getLatencySamples() {
    AEffect* effect = Effect();
    return effect ? uint32_t(std::max(effect->initialDelay, 0)) : 0;
}

uint32_t TVst3Face::getTailSamples() {
    VstIntPtr tail = CoreDispatch(effGetTailSize);
    return tail > 0 ? uint32_t(tail) : 0;
}

tresult TVst3Face::setupProcessing(ProcessSetup& setup) {
    if (setup.symbolicSampleSize != kSample32 || setup.maxSamplesPerBlock <= 0 || setup.sampleRate <= 0)
        return kResultFalse;
    setup_ = setup;
    CoreDispatch(effSetSampleRate, 0, 0, nullptr, float(setup.sampleRate));
    CoreDispatch(effSetBlockSize, 0, setup.maxSamplesPerBlock);
    SizeBuffers(setup.maxSamplesPerBlock);
    return kResultOk;
}

tresult TVst3Face::setProcessing(TBool state) {
    CoreDispatch(state ? effStartProcess : effStopProcess);
    return kResultOk;
}

void TVst3Face::SizeBuffers(int32_t frames) {
    AEffect* effect = Effect();
    if (!effect) return;
    const int32_t wanted = std::max(frames, kMinBufferFrames);
    if (wanted > bufferFrames_) {
        bufferFrames_ = wanted;
        silence_.assign(size_t(wanted), 0.0f);
        sink_.assign(size_t(wanted), 0.0f);
    }
    const size_t ins = size_t(std::max(effect->numInputs, 0)), outs = size_t(std::max(effect->numOutputs, 0));
    inputs_.assign(ins, nullptr);
    partInputs_.assign(ins, nullptr);
    outputs_.assign(outs, nullptr);
    partOutputs_.assign(outs, nullptr);
}

// The host's bus buffers onto the plug-in's channels; what the host does not give is silence in,
// a spare buffer out.
void TVst3Face::MapBuffers(ProcessData& data) {
    for (float*& channel : inputs_)
        channel = silence_.data();
    for (float*& channel : outputs_)
        channel = sink_.data();
    auto map = [](const std::vector<TBus>& buses, AudioBusBuffers* given, int32_t count,
                  std::vector<float*>& channels) {
        for (size_t b = 0; b < buses.size() && int32_t(b) < count && given; ++b) {
            const AudioBusBuffers& bus = given[b];
            if (!bus.channelBuffers32) continue;
            for (int32_t c = 0; c < buses[b].Channels && c < bus.numChannels; ++c) {
                const size_t at = size_t(buses[b].First + c);
                if (at < channels.size() && bus.channelBuffers32[c]) channels[at] = bus.channelBuffers32[c];
            }
        }
    };
    map(inputBuses_, data.inputs, data.numInputs, inputs_);
    map(outputBuses_, data.outputs, data.numOutputs, outputs_);
}

void TVst3Face::ReadTime(const ProcessContext* context) {
    std::memset(&time_, 0, sizeof time_);
    time_.sampleRate = setup_.sampleRate;
    time_.tempo = 120.0;
    if (!context) return;
    if (context->sampleRate > 0) time_.sampleRate = context->sampleRate;
    time_.samplePos = double(context->projectTimeSamples);
    const bool playing = (context->state & kPlaying) != 0;
    if (playing) time_.flags |= kVstTransportPlaying;
    // A jump or a start or stop of the transport, as a VST 2 host tells it.
    if (context->projectTimeSamples != nextPosition_ || playing != wasPlaying_)
        time_.flags |= kVstTransportChanged;
    wasPlaying_ = playing;
    if (context->state & kRecording) time_.flags |= kVstTransportRecording;
    if (context->state & kCycleActive) time_.flags |= kVstTransportCycleActive;
    if (context->state & kTempoValid) {
        time_.tempo = context->tempo;
        time_.flags |= kVstTempoValid;
    }
    if (context->state & kProjectTimeMusicValid) {
        time_.ppqPos = context->projectTimeMusic;
        time_.flags |= kVstPpqPosValid;
    }
    if (context->state & kBarPositionValid) {
        time_.barStartPos = context->barPositionMusic;
        time_.flags |= kVstBarsValid;
    }
    if (context->state & kCycleValid) {
        time_.cycleStartPos = context->cycleStartMusic;
        time_.cycleEndPos = context->cycleEndMusic;
        time_.flags |= kVstCyclePosValid;
    }
    if (context->state & kTimeSigValid) {
        time_.timeSigNumerator = context->timeSigNumerator;
        time_.timeSigDenominator = context->timeSigDenominator;
        time_.flags |= kVstTimeSigValid;
    }
    if (context->state & kSystemTimeValid) {
        time_.nanoSeconds = double(context->systemTime);
        time_.flags |= kVstNanosValid;
    }
}

// Notes as MIDI messages at their frames.
void TVst3Face::ReadEvents(IEventList* events) {
    midiCount_ = 0;
    if (!events) return;
    const int32_t count = events->getEventCount();
    for (int32_t i = 0; i < count && midiCount_ < kMaxMidi; ++i) {
        Event event{};
        if (events->getEvent(i, event) != kResultOk) continue;
        uint8_t status = 0, key = 0, velocity = 0;
        if (event.type == kNoteOnEvent) {
            status = uint8_t(0x90 | (event.noteOn.channel & 0x0F));
            key = uint8_t(std::clamp<int>(event.noteOn.pitch, 0, 127));
            velocity = uint8_t(std::clamp(int32_t(std::lround(event.noteOn.velocity * 127.0f)), 1, 127));
        } else if (event.type == kNoteOffEvent) {
            status = uint8_t(0x80 | (event.noteOff.channel & 0x0F));
            key = uint8_t(std::clamp<int>(event.noteOff.pitch, 0, 127));
            velocity = uint8_t(std::clamp(int32_t(std::lround(event.noteOff.velocity * 127.0f)), 0, 127));
        } else {
            continue;
        }
        VstMidiEvent& midi = midi_[size_t(midiCount_++)];
        std::memset(&midi, 0, sizeof midi);
        midi.type = kVstMidiType;
        midi.byteSize = sizeof midi;
        midi.deltaFrames = std::max(event.sampleOffset, 0);
        midi.midiData[0] = char(status);
        midi.midiData[1] = char(key);
        midi.midiData[2] = char(velocity);
    }
}

// Automation of the plug-in's parameters kept as changes at their offsets; mapped MIDI controllers
// become MIDI messages at theirs; bypass and program act at once.
void TVst3Face::ReadParameterChanges(IParameterChanges* changes) {
    changeCount_ = 0;
    if (!changes) return;
    const int32_t params = CoreParams(), queues = changes->getParameterCount();
    for (int32_t q = 0; q < queues; ++q) {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue) continue;
        const ParamID id = queue->getParameterId();
        const int32_t points = queue->getPointCount();
        for (int32_t p = 0; p < points; ++p) {
            int32_t offset = 0;
            ParamValue value = 0;
            if (queue->getPoint(p, offset, value) != kResultOk) continue;
            offset = std::max(offset, 0);
            if (id == kBypassParamId) {
                bypass_ = value >= 0.5;
            } else if (int32_t(id) >= 0 && int32_t(id) < params) {
                if (changeCount_ < kMaxChanges)
                    changes_[size_t(changeCount_++)] = TChange{offset, int32_t(id), float(value)};
            } else if (takesMidi_ && id >= kFirstMidiParamId &&
                       id < kFirstMidiParamId + kMidiChannels * kMidiParamsPerChannel &&
                       midiCount_ < kMaxMidi) {
                const int32_t channel = int32_t(id - kFirstMidiParamId) / kMidiParamsPerChannel;
                const int32_t controller = int32_t(id - kFirstMidiParamId) % kMidiParamsPerChannel;
                VstMidiEvent& midi = midi_[size_t(midiCount_++)];
                std::memset(&midi, 0, sizeof midi);
                midi.type = kVstMidiType;
                midi.byteSize = sizeof midi;
                midi.deltaFrames = offset;
                if (controller == kPitchBend) {
                    const int32_t bend = std::clamp(int32_t(std::lround(value * 16383.0)), 0, 16383);
                    midi.midiData[0] = char(0xE0 | channel);
                    midi.midiData[1] = char(bend & 0x7F);
                    midi.midiData[2] = char(bend >> 7);
                } else if (controller == kAfterTouch) {
                    midi.midiData[0] = char(0xD0 | channel);
                    midi.midiData[1] = char(MidiByte(value));
                } else {
                    midi.midiData[0] = char(0xB0 | channel);
                    midi.midiData[1] = char(controller);
                    midi.midiData[2] = char(MidiByte(value));
                }
            }
        }
    }
    // Stable: points of one parameter keep their order; MIDI in the order of its frames.
    SortInPlace(changes_.data(), changeCount_,
                [](const TChange& a, const TChange& b) { return a.Offset < b.Offset; });
    SortInPlace(midi_.data(), midiCount_,
                [](const VstMidiEvent& a, const VstMidiEvent& b) { return a.deltaFrames < b.deltaFrames; });
}

tresult TVst3Face::process(ProcessData& data) {
    if (!core_ || data.symbolicSampleSize != kSample32 || data.numSamples < 0) return kResultFalse;
    audioThread_ = GetCurrentThreadId();
    struct TAudioThreadEnd {
        std::atomic<DWORD>& Thread;
        ~TAudioThreadEnd() { Thread = 0; }
    } end{audioThread_};
    outputEvents_ = data.outputEvents;
    outputChanges_ = data.outputParameterChanges;
    ReadEvents(data.inputEvents);
    ReadParameterChanges(data.inputParameterChanges);
    if (data.numSamples == 0) { // a parameter flush: the changes go with the next block
        for (int32_t i = 0; i < changeCount_; ++i)
            core_->SetParameter(changes_[size_t(i)].Index, changes_[size_t(i)].Value);
        return kResultOk;
    }
    ReadTime(data.processContext);
    if (bypass_) {
        for (int32_t i = 0; i < changeCount_; ++i)
            core_->SetParameter(changes_[size_t(i)].Index, changes_[size_t(i)].Value);
        PassThrough(data);
        return kResultOk;
    }
    if (data.numSamples > bufferFrames_ || inputs_.size() != size_t(std::max(Effect()->numInputs, 0)) ||
        outputs_.size() != size_t(std::max(Effect()->numOutputs, 0))) {
        // Pins changed and the host has not set us up again yet, or more frames than it said: silence.
        for (int32_t b = 0; b < data.numOutputs && data.outputs; ++b)
            for (int32_t c = 0; c < data.outputs[b].numChannels; ++c)
                if (data.outputs[b].channelBuffers32 && data.outputs[b].channelBuffers32[c])
                    std::fill_n(data.outputs[b].channelBuffers32[c], data.numSamples, 0.0f);
        return kResultOk;
    }
    MapBuffers(data);
    RenderParts(data);
    if (data.processContext) nextPosition_ = data.processContext->projectTimeSamples + data.numSamples;
    for (int32_t b = 0; b < data.numOutputs && data.outputs; ++b)
        data.outputs[b].silenceFlags = 0;
    return kResultOk;
}

// The block in parts that end where a parameter changes: each part's changes first, its MIDI at
// frames counted from its start, the time moved on by the frames before it.
void TVst3Face::RenderParts(ProcessData& data) {
    const int32_t frames = data.numSamples;
    const double samplePos = time_.samplePos, ppqPos = time_.ppqPos;
    int32_t nextChange = 0;
    for (int32_t start = 0; start < frames;) {
        while (nextChange < changeCount_ && changes_[size_t(nextChange)].Offset <= start) {
            core_->SetParameter(changes_[size_t(nextChange)].Index, changes_[size_t(nextChange)].Value);
            ++nextChange;
        }
        int32_t end = frames;
        if (nextChange < changeCount_) end = std::min(frames, changes_[size_t(nextChange)].Offset);
        const int32_t part = end - start;
        auto* list = reinterpret_cast<VstEvents*>(midiList_.data());
        int32_t listed = 0;
        for (int32_t i = 0; i < midiCount_; ++i) {
            VstMidiEvent& midi = midi_[size_t(i)];
            const int32_t at = midi.deltaFrames;
            if (at < start || (at >= end && end != frames)) continue;
            partMidi_[size_t(listed)] = midi;
            partMidi_[size_t(listed)].deltaFrames = std::min(at - start, part - 1);
            list->events[listed] = reinterpret_cast<VstEvent*>(&partMidi_[size_t(listed)]);
            ++listed;
        }
        if (listed > 0) {
            list->numEvents = listed;
            list->reserved = 0;
            core_->Dispatch(effProcessEvents, 0, 0, list, 0.0f);
        }
        for (size_t c = 0; c < inputs_.size(); ++c)
            partInputs_[c] = inputs_[c] + start;
        for (size_t c = 0; c < outputs_.size(); ++c)
            partOutputs_[c] = outputs_[c] + start;
        time_.samplePos = samplePos + start;
        if (time_.flags & kVstPpqPosValid)
            time_.ppqPos = ppqPos + double(start) / time_.sampleRate * time_.tempo / 60.0;
        partStart_ = start;
        core_->ProcessReplacing(partInputs_.data(), partOutputs_.data(), part);
        start = end;
    }
    partStart_ = 0;
}

// Bypassed: the inputs as they are, channel for channel, without a gap; further outputs silent.
void TVst3Face::PassThrough(ProcessData& data) {
    for (int32_t b = 0; b < data.numOutputs && data.outputs; ++b) {
        AudioBusBuffers& out = data.outputs[b];
        const AudioBusBuffers* in = b < data.numInputs && data.inputs ? &data.inputs[b] : nullptr;
        for (int32_t c = 0; c < out.numChannels && out.channelBuffers32; ++c) {
            float* to = out.channelBuffers32[c];
            if (!to) continue;
            const float* from =
                in && in->channelBuffers32 && c < in->numChannels ? in->channelBuffers32[c] : nullptr;
            if (from && from != to)
                std::memmove(to, from, size_t(data.numSamples) * sizeof(float));
            else if (!from)
                std::fill_n(to, data.numSamples, 0.0f);
        }
        out.silenceFlags = 0;
    }
}

// The plug-in's MIDI of this part: notes as note events, everything else as controller events.
void TVst3Face::WriteOutputEvents(const VstEvents* events) {
    if (!events || !outputEvents_) return;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = events->events[i];
        if (!event || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const uint8_t status = uint8_t(midi->midiData[0]), data1 = uint8_t(midi->midiData[1]) & 0x7F,
                      data2 = uint8_t(midi->midiData[2]) & 0x7F;
        Event out{};
        out.busIndex = 0;
        out.sampleOffset = partStart_ + std::max(midi->deltaFrames, 0);
        out.flags = kIsLive;
        const int16_t channel = int16_t(status & 0x0F);
        // Everything but a note: a controller number (or one of the numbers beyond the 128
        // controllers) and its values.
        auto legacy = [&](int16_t number, uint8_t value, uint8_t value2) {
            out.type = kLegacyMIDICCOutEvent;
            out.midiCCOut = {uint8_t(number), int8_t(channel), int8_t(value), int8_t(value2)};
        };
        switch (status >> 4) {
        case 0x9:
            if (data2 > 0) {
                out.type = kNoteOnEvent;
                out.noteOn.channel = channel;
                out.noteOn.pitch = int16_t(data1);
                out.noteOn.velocity = float(data2) / 127.0f;
                out.noteOn.noteId = -1;
                break;
            }
            [[fallthrough]];
        case 0x8:
            out.type = kNoteOffEvent;
            out.noteOff.channel = channel;
            out.noteOff.pitch = int16_t(data1);
            out.noteOff.velocity = float(data2) / 127.0f;
            out.noteOff.noteId = -1;
            break;
        case 0xB:
            legacy(int16_t(data1), data2, 0);
            break;
        case 0xD:
            legacy(kAfterTouch, data1, 0);
            break;
        case 0xE:
            legacy(kPitchBend, data1, data2);
            break;
        case 0xC:
            legacy(kCtrlProgramChange, data1, 0);
            break;
        case 0xA:
            legacy(kCtrlPolyPressure, data1, data2);
            break;
        default:
            continue;
        }
        outputEvents_->addEvent(out);
    }
}

void TVst3Face::WriteOutputParameter(int32_t index, float value) {
    if (!outputChanges_ || index < 0 || index >= CoreParams()) return;
    int32_t queueIndex = 0, pointIndex = 0;
    const ParamID id = ParamID(index);
    if (IParamValueQueue* queue = outputChanges_->addParameterData(id, queueIndex))
        queue->addPoint(partStart_, double(value), pointIndex);
}

} // namespace sidecar::shim
