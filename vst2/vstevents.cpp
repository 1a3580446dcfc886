// MIDI both ways and the processing calls. Host events queue on a TBufList under eventLock_;
// each block hands them to the plug-in as one VstEvents list (effProcessEvents, also when
// empty), then calls process, processReplacing or the pin-buffer function.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "util/faultguard.h"
#include "util/textformat.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {
constexpr int kNoteOnStatus = 0x90;
constexpr int kNoteOffStatus = 0x80;
constexpr int32_t kMidiEventSize = 24; // byteSize of a VstMidiEvent as plug-ins expect it
constexpr size_t kEventListHeader = offsetof(VstEvents, events);
// Notes far outside the keyboard are clamped before rounding, so that rounding cannot overflow.
constexpr float kNoteLimit = 1.0e6f;

// The plug-in's private pin-buffer function in the processDoubleReplacing slot (flag bit 31).
using PinBufferProc = void(__cdecl*)(AEffect* effect, float* input, float* output, int32_t frames);

VstMidiEvent NoteEvent(int status, float note, uint8_t velocity, uint8_t channel, int live, int offset) {
    if (!std::isfinite(note)) note = 0.0f;
    note = std::clamp(note, -kNoteLimit, kNoteLimit);
    long key = std::lround(note);
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = kMidiEventSize;
    event.deltaFrames = offset;
    event.flags = (live & 1) ? kVstMidiEventIsRealtime : 0;
    // Channel and velocity stay inside MIDI: channel 17 would turn the status into another message.
    event.midiData[0] = char(status | (channel & 0x0F));
    event.midiData[1] = char(std::clamp<long>(key, 0, 127));
    event.midiData[2] = char(std::min<int>(velocity, 127));
    event.detune = char(std::lround((note - float(key)) * 100.0f));
    return event;
}

int ChannelsOf(const std::vector<PinInfo>& pins) {
    int channels = 0;
    for (const PinInfo& pin : pins)
        channels += std::clamp<int>(pin.Channels, 0, 1024); // as the dispatcher sizes its buffers
    return channels;
}
} // namespace

void TVSTPlugin::QueueEvent(const VstMidiEvent& event) {
    std::lock_guard<std::mutex> guard(eventLock_);
    std::memcpy(eventQueue_.Add(), &event, sizeof event);
}

int TVSTPlugin::MidiMessage(int, int message, int offset) {
    if (!ReceivesMidi) return offset;
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = kMidiEventSize;
    event.deltaFrames = offset;
    std::memcpy(event.midiData, &message, 3);
    QueueEvent(event);
    return offset;
}

void TVSTPlugin::NoteOn(int, int, float note, uint8_t velocity, uint8_t channel, int, int live, int offset) {
    if (ReceivesMidi) QueueEvent(NoteEvent(kNoteOnStatus, note, velocity, channel, live, offset));
}

void TVSTPlugin::NoteOff(int, int, float note, uint8_t velocity, uint8_t channel, int live, int offset) {
    if (!ReceivesMidi) return;
    VstMidiEvent event = NoteEvent(kNoteOffStatus, note, velocity, channel, live, offset);
    event.noteOffVelocity = char(std::min<int>(velocity, 127));
    QueueEvent(event);
}

// The queue is copied out under the lock and handed over outside it: the plug-in may queue
// more from inside effProcessEvents. The copies and the list only grow, so that a steady stream
// of blocks allocates nothing.
void TVSTPlugin::DeliverEvents() {
    VstEvents* list = nullptr;
    bool receives = ReceivesMidi;
    {
        std::lock_guard<std::mutex> guard(eventLock_);
        if (receives) {
            int32_t count = eventQueue_.Count();
            size_t needed = kEventListHeader + size_t(count) * sizeof(VstEvent*);
            if (eventBlock_.size() < needed) eventBlock_.resize(needed);
            if (eventCopies_.size() < size_t(count)) eventCopies_.resize(size_t(count));
            list = reinterpret_cast<VstEvents*>(eventBlock_.data());
            list->numEvents = count;
            list->reserved = 0;
            for (int32_t i = 0; i < count; ++i) {
                VstMidiEvent& copy = eventCopies_[size_t(i)];
                std::memcpy(&copy, eventQueue_.Items(i), sizeof copy);
                list->events[i] = reinterpret_cast<VstEvent*>(&copy);
            }
        }
        eventQueue_.Clear();
    }
    if (receives) Dispatch(effProcessEvents, 0, 0, list);
}

// A plug-in that looks at the list after the block finds it empty.
void TVSTPlugin::EmptyDeliveredEvents() {
    if (eventBlock_.size() >= kEventListHeader)
        reinterpret_cast<VstEvents*>(eventBlock_.data())->numEvents = 0;
}

// What every block does around its process call: the queued events go first, and the delivered
// list is emptied when the call has returned, or has raised.
template <typename TCall> int TVSTPlugin::RunBlock(int frames, TCall&& call) {
    struct TEmptyAfterwards {
        TVSTPlugin& Plugin;
        ~TEmptyAfterwards() { Plugin.EmptyDeliveredEvents(); }
    } emptyAfterwards{*this};
    DeliverEvents();
    if (AEffect* effect = Effect) call(effect);
    return frames;
}

int TVSTPlugin::Process(float* const* inputs, float* const* outputs, int frames) {
    return RunBlock(frames, [&](AEffect* effect) {
        int inputCount = effect->numInputs, outputCount = effect->numOutputs;
        if (inputCount < 0 || outputCount < 0 || inputCount > kMaxChannels || outputCount > kMaxChannels) {
            if (!tooManyChannelsLogged_)
                HostLog(FormatText("Plug-in declares %d inputs and %d outputs: not processed", inputCount,
                                   outputCount),
                        TLogLine::Trace, 0);
            tooManyChannelsLogged_ = true;
            return;
        }
        // The dispatcher hands one buffer per channel of our pins; a plug-in whose pins carry fewer
        // channels than it declares (odd property answers, a count changed without notice) reads
        // spare buffers for the rest instead of running off the arrays.
        UseBlockPins();
        float* const* in = PaddedChannels(inputs, ChannelsOf(BlockInputPins()), inputCount, frames, true);
        float* const* out = PaddedChannels(outputs, ChannelsOf(BlockOutputPins()), outputCount, frames, false);
        auto replacing = effect->processReplacing;
        auto accumulating = effect->process;
        AEffectProcessProc proc = (Flags & kPluginFlagReplacing) && replacing ? replacing : accumulating;
        if (!proc) return;
        auto** inArg = const_cast<float**>(in);
        auto** outArg = const_cast<float**>(out);
        GuardedCall([=] { proc(effect, inArg, outArg, int32_t(frames)); });
    });
}

int TVSTPlugin::ProcessPins(float* const* inputs, float* const* outputs, int frames) {
    return RunBlock(frames, [&](AEffect* effect) {
        if (!(uint32_t(effect->flags) & effFlagsPinBuffers) || !effect->processDoubleReplacing) return;
        auto proc = reinterpret_cast<PinBufferProc>(effect->processDoubleReplacing);
        UseBlockPins();
        float* input = !BlockInputPins().empty() && inputs ? inputs[0] : nullptr;
        float* output = !BlockOutputPins().empty() && outputs ? outputs[0] : nullptr;
        GuardedCall([=] { proc(effect, input, output, int32_t(frames)); });
    });
}

float* const* TVSTPlugin::PaddedChannels(float* const* given, int available, int needed, int frames,
                                         bool isInput) {
    if (needed <= available) return given;
    std::vector<float*>& padded = isInput ? paddedInputs_ : paddedOutputs_;
    std::vector<float>& spare = isInput ? spareInput_ : spareOutput_;
    if (spare.size() < size_t(frames)) spare.resize(size_t(frames));
    if (isInput) std::fill_n(spare.begin(), size_t(frames), 0.0f);
    padded.assign(size_t(needed), spare.data());
    for (int i = 0; i < available; ++i)
        padded[size_t(i)] = given[i];
    return padded.data();
}

// MIDI and SysEx the plug-in sends: forwarded in order. Lists and events the plug-in could not
// have meant (null, negative or absurd sizes) are skipped.
VstIntPtr TVSTPlugin::SendEventsToHost(const VstEvents* events) {
    if (!events) return 0;
    int32_t count = std::clamp<int32_t>(events->numEvents, 0, kMaxEventsFromPlugin);
    for (int32_t i = 0; i < count; ++i) {
        const VstEvent* event = events->events[i];
        if (!event) continue;
        if (event->type == kVstMidiType) {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            TMidiBytes message{uint8_t(midi->midiData[0]), uint8_t(midi->midiData[1]),
                               uint8_t(midi->midiData[2]), 0};
            HostMidiOutAt(TMidiOrigin::Live, message, midi->deltaFrames);
        } else if (event->type == kVstSysExType) {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
            int32_t size = sysex->dumpBytes;
            if (size <= 0 || size > kMaxSysExBytes || !sysex->sysexDump) continue;
            HostSysExOut(0, size, sysex->sysexDump);
        }
    }
    return 0;
}

} // namespace sidecar::vst2
