// TVST3Plugin: one block through IAudioProcessor.process, and how notes, MIDI messages and pitch
// bend from the host become events or parameter changes.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/fpu.h"
#include "vst3/outputevents.h"
#include "vst3/vst3plugin.h"

namespace sidecar::vst3 {

namespace {
constexpr uint32_t kContextAlwaysValid = kSystemTimeValid | kProjectTimeMusicValid | kTempoValid |
                                         kBarPositionValid | kCycleValid | kTimeSigValid | kClockValid |
                                         kContTimeValid; // 0x2BF00
constexpr double kTicksPerQuarter = 960.0;
constexpr float kVelocityScale = 0.0078125f; // 1/128

// Bus buffers pointing into the caller's channel array; channels of inactive buses flagged silent.
void FillBusBuffers(std::vector<AudioBusBuffers>& buses, const std::vector<PinInfo>& pins,
                    const std::vector<TPinBuffer>& states, float* const* channels) {
    int first = 0;
    for (size_t i = 0; i < buses.size() && i < pins.size(); ++i) {
        AudioBusBuffers& bus = buses[i];
        bus.numChannels = pins[i].Channels;
        bus.silenceFlags = 0;
        bool connected = i < states.size() && states[i].Connected;
        if (!connected)
            for (int c = 0; c < pins[i].Channels && c < 64; ++c)
                bus.silenceFlags |= uint64_t(1) << c;
        bus.channelBuffers32 = const_cast<float**>(channels) + first;
        first += pins[i].Channels;
    }
}

// The nearest key and the cents between it and the note; NaN counts as key 0.
void SplitPitch(float note, int16_t& key, float& tuning) {
    double n = std::isfinite(note) ? std::nearbyint(double(note)) : 0.0;
    if (!std::isfinite(note)) note = 0.0f;
    key = int16_t(n < 0.0 ? 0 : n > 127.0 ? 127 : n);
    tuning = float((double(note) - n) * 100.0);
}
} // namespace

void TVST3Plugin::FillProcessContext(ProcessContext& context) {
    HostTimeInfo time{};
    Host->GetTimeInfo(0xF, time);
    std::memset(&context, 0, sizeof context);
    context.sampleRate = double(SampleRate);
    context.projectTimeSamples = int64_t(SongPosition);
    context.systemTime = (int64_t(uint32_t(timeGetTime())) - int64_t(StartTime)) * 1000000;
    context.continousTimeSamples = 0;
    context.projectTimeMusic = time.PositionQuarters;
    const int a = StepsPerBar, b = StepsPerBeat;
    if (a > 0 && b > 0) {
        float bars = float(time.PositionQuarters / a);
        context.barPositionMusic = std::isfinite(bars) ? std::trunc(double(bars)) * a : 0.0;
        float beats = float(double(a) / b);
        context.timeSigNumerator = int32_t(std::trunc(beats));
        if (double(context.timeSigNumerator) != double(a) / b) ++context.timeSigNumerator;
        context.timeSigDenominator = b;
    }
    context.cycleStartMusic = time.CycleStart;
    context.cycleEndMusic = time.CycleEnd;
    context.tempo = Tempo;
    const int64_t clock = time.ClockInterval;
    // No clock interval leaves no distance to the next clock: 0.
    if (SongPosition != 0 && clock != 0)
        context.samplesToNextClock = int32_t(clock - int64_t(SongPosition) % clock);
    context.state = kContextAlwaysValid | (Playing ? (kPlaying | kCycleActive) : 0);
}

// The queued changes become the block's; edits that arrive while the plug-in processes collect in
// the other list for the next block. So the queue lock is never held across plug-in code, and a
// plug-in thread reporting an edit cannot wait on a process call that waits on that thread.
TVST3ParameterChanges* TVST3Plugin::TakeInputChanges() {
    std::lock_guard<std::mutex> lock(ParamQueueLock);
    std::swap(InputChanges, ProcessChanges);
    return ProcessChanges;
}

int TVST3Plugin::Process(float* const* inputs, float* const* outputs, int frames) {
    IAudioProcessor* processor = Processor;
    if (IsShell || !processor) return frames;
    FillProcessContext(context_);

    std::lock_guard<std::recursive_timed_mutex> lock(EventLock);
    UseBlockPins();
    InputBusBuffers.resize(BlockInputPins().size());
    OutputBusBuffers.resize(BlockOutputPins().size());
    FillBusBuffers(InputBusBuffers, BlockInputPins(), BlockInputStates(), inputs);
    FillBusBuffers(OutputBusBuffers, BlockOutputPins(), BlockOutputStates(), outputs);
    // What the previous block produced goes now (under the lock: the idle reads it meanwhile).
    OutputChanges->Clear();
    OutputEvents->Clear();
    data_.processMode = (ProcessFlags & (2 | 0x10)) ? kOffline : kRealtime;
    data_.symbolicSampleSize = kSample32;
    data_.numSamples = frames;
    data_.numInputs = int32_t(InputBusBuffers.size());
    data_.numOutputs = int32_t(OutputBusBuffers.size());
    data_.inputs = InputBusBuffers.empty() ? nullptr : InputBusBuffers.data();
    data_.outputs = OutputBusBuffers.empty() ? nullptr : OutputBusBuffers.data();
    data_.inputParameterChanges = TakeInputChanges();
    data_.outputParameterChanges = OutputChanges;
    data_.inputEvents = InputEvents;
    data_.outputEvents = OutputEvents;
    data_.processContext = &context_;
    for (FUnknown* held : {static_cast<FUnknown*>(ProcessChanges), static_cast<FUnknown*>(OutputChanges),
                           static_cast<FUnknown*>(InputEvents), static_cast<FUnknown*>(OutputEvents)})
        held->addRef();
    auto handBack = [this] {
        ProcessChanges->Clear();
        InputEvents->Clear();
        for (FUnknown* held : {static_cast<FUnknown*>(ProcessChanges), static_cast<FUnknown*>(OutputChanges),
                               static_cast<FUnknown*>(InputEvents), static_cast<FUnknown*>(OutputEvents)})
            held->release();
    };
    try {
        ProcessData* data = &data_;
        Call([processor, data] { return processor->process(*data); });
    } catch (...) {
        handBack();
        throw;
    }
    SendOutputEvents(frames);
    handBack();
    return frames;
}

// The MIDI the plug-in produced goes to the host with this block, at its frames (the bridge
// returns what is queued once the block is done).
void TVST3Plugin::SendOutputEvents(int frames) {
    TMidiBytes message;
    for (const Event& event : OutputEvents->Events()) {
        if (!MidiOfOutputEvent(event, message)) continue;
        const int32_t frame = std::clamp<int32_t>(event.sampleOffset, 0, std::max(frames - 1, 0));
        HostMidiOutAt((event.flags & kIsLive) ? TMidiOrigin::Live : TMidiOrigin::Sequenced, message, frame);
    }
}

// Values the host set since the last block reach the processor only with a block. Before the
// component's state is taken they are handed over in a block of no samples (the published way to
// flush parameters), activating the plug-in around it when it is inactive: otherwise a state saved
// right after an edit would miss it. A plug-in whose process faults still has a state to give:
// the fault is logged and the state is taken all the same.
void TVST3Plugin::FlushParameterChanges() {
    IAudioProcessor* processor = Processor;
    if (IsShell || !processor || !Component) return;
    {
        std::lock_guard<std::mutex> lock(ParamQueueLock);
        if (InputChanges->getParameterCount() == 0) return;
    }
    const bool wasActive = Active;
    if (!wasActive) ApplyActiveState(true);
    // A block that never returns keeps the changes queued for the next one, and the state is
    // taken without them rather than never.
    std::unique_lock<std::recursive_timed_mutex> blockLock(EventLock, std::defer_lock);
    if (!blockLock.try_lock_for(kBlockWait)) {
        LogLine("The plug-in's process call has not returned: its state is taken without the "
                "latest parameter changes",
                0);
    } else {
        try {
            FillProcessContext(context_);
            ProcessData flush{};
            flush.processMode = (ProcessFlags & (2 | 0x10)) ? kOffline : kRealtime;
            flush.symbolicSampleSize = kSample32;
            flush.inputParameterChanges = TakeInputChanges();
            flush.processContext = &context_;
            ProcessData* data = &flush;
            try {
                Call([processor, data] { return processor->process(*data); });
            } catch (...) {
                ProcessChanges->Clear();
                throw;
            }
            ProcessChanges->Clear();
        } catch (const std::exception& e) {
            LogLine(std::string("EXCEPTION (FlushParameterChanges): ") + e.what(), 0);
        }
        blockLock.unlock();
    }
    if (!wasActive) ApplyActiveState(false);
}

void TVST3Plugin::QueueEvent(Event& event) {
    std::lock_guard<std::recursive_timed_mutex> lock(EventLock);
    InputEvents->addEvent(event);
}

// The fields note on and note off share; the position is the host's, in ticks of 960 per quarter.
Event TVST3Plugin::NoteEvent(uint16_t type, int port, int live, int offset) {
    Event event;
    std::memset(&event, 0, sizeof event);
    event.busIndex = port;
    event.sampleOffset = offset;
    event.ppqPosition = HostConvertSongPosition(false, SongPosition + offset) / kTicksPerQuarter;
    event.flags = (live & 1) ? kIsLive : 0;
    event.type = type;
    return event;
}

void TVST3Plugin::NoteOn(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int length,
                         int live, int offset) {
    if (!ReceivesMidi) return;
    Event event = NoteEvent(kNoteOnEvent, port, live, offset);
    event.noteOn.channel = channel;
    SplitPitch(note, event.noteOn.pitch, event.noteOn.tuning);
    event.noteOn.velocity = float(velocity) * kVelocityScale;
    event.noteOn.length = length < 0 ? 0 : length;
    event.noteOn.noteId = noteId;
    QueueEvent(event);
}

void TVST3Plugin::NoteOff(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int live,
                          int offset) {
    if (!ReceivesMidi) return;
    Event event = NoteEvent(kNoteOffEvent, port, live, offset);
    event.noteOff.channel = channel;
    float unused;
    SplitPitch(note, event.noteOff.pitch, unused);
    event.noteOff.tuning = 0.0f;
    event.noteOff.velocity = float(velocity) * kVelocityScale;
    event.noteOff.noteId = noteId;
    QueueEvent(event);
}

int TVST3Plugin::MidiMessage(int port, int message, int offset) {
    const int status = message & 0xFF, d1 = (message >> 8) & 0xFF, d2 = (message >> 16) & 0xFF;
    const uint8_t channel = uint8_t(status & 0x0F);
    // Notes made from MIDI messages start the block; controllers keep their offset.
    auto mapped = [&](int16_t controller, ParamValue value) {
        IMidiMapping* mapping = MidiMapping;
        if (!mapping) return;
        ParamID id = 0;
        tresult r =
            Call([=, &id] { return mapping->getMidiControllerAssignment(port, channel, controller, id); });
        if (r == kResultOk) ApplyParamChange(id, -1, true, true, value, offset);
    };
    switch (status >> 4) {
    case 0x8:
        NoteOff(port, 0, float(d1), uint8_t(d2), channel, 0, 0);
        break;
    case 0x9:
        NoteOn(port, 0, float(d1), uint8_t(d2), channel, 0, 0, 0);
        break;
    case 0xB:
        mapped(int16_t(d1), d2 / 127.0);
        break;
    case 0xE:
        mapped(kPitchBend, (d2 * 128 + d1) / 16384.0);
        break;
    default:
        break;
    }
    return offset;
}

void TVST3Plugin::PitchBend(int port, uint8_t channel, int offset, int cents) {
    IMidiMapping* mapping = MidiMapping;
    if (!mapping) return;
    const int range = PitchBendRange;
    float value = float((double(cents) + range * 100.0) / (2.0 * range * 100.0));
    ParamID id = 0;
    tresult r =
        Call([=, &id] { return mapping->getMidiControllerAssignment(port, channel, kPitchBend, id); });
    if (r == kResultOk) ApplyParamChange(id, -1, true, true, value, offset);
}

} // namespace sidecar::vst3
