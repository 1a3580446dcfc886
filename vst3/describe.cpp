// TVST3Plugin: the description (buses, parameters, programs, latency, flags), processing set-up,
// activation and bus switching.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>

#include "util/fpu.h"
#include "util/textformat.h"
#include "vst3/vst3plugin.h"

namespace sidecar::vst3 {

namespace {
// Flags bits of the description (their meaning is the plug-in model's).
constexpr int32_t kFlagSeveralInputs = 0x40;
constexpr int32_t kFlagSeveralOutputs = 0x20;
constexpr int32_t kFlagSample32 = 0x1000;
constexpr int32_t kFlagSample64 = 0x2000;
constexpr int32_t kFlagsAlways = 0x11CC0E;
} // namespace

void TVST3Plugin::ReadBuses(MediaType type, BusDirection direction, std::vector<PinInfo>& pins) {
    pins.clear();
    IComponent* component = Component;
    if (!component) return;
    int32_t count = Call([=] { return component->getBusCount(type, direction); });
    // The description holds so many buses; a plug-in claiming more gets the first ones.
    count = std::clamp(count, 0, kMaxBuses);
    for (int32_t i = 0; i < count; ++i) {
        BusInfo bus{};
        if (Call([=, &bus] { return component->getBusInfo(type, direction, i, bus); }) != kResultOk) continue;
        PinInfo pin{};
        CopyToField(pin.Name, sizeof pin.Name, Utf16ToText(bus.name, 128, 63));
        pin.Channels = std::clamp(bus.channelCount, 0, kMaxChannelsPerBus);
        pin.DefaultActive = (bus.flags & kDefaultActive) ? 1 : 0;
        pins.push_back(pin);
        if (type == kAudio && pin.DefaultActive)
            Call([=] { return component->activateBus(type, direction, i, 1); });
    }
}

// A plug-in thread may describe the plug-in again (kIoChanged) while the main thread does: every
// table is gathered without a lock and swapped in whole, and Flags is assigned once, so no lock of
// ours is held while the plug-in answers.
void TVST3Plugin::UpdatePluginInfo() {
    if (!Loaded || IsShell) {
        Flags = 0;
        return;
    }
    HasEditor = !Editors().empty();
    IsSynth = LoadId().PluginType == kTypeVst3Alt;
    IsEffect = !IsSynth;
    int32_t flags = kPluginFlagBufferPerChannel | kPluginFlagReplacing;
    ReadParameters();

    // The audio thread takes its own copy of the pins at each block and sizes the bus arrays
    // from it, so the new tables only need swapping in.
    uint64_t ticket = NextDescribeTicket();
    std::vector<PinInfo> inputs, outputs, eventInputs, eventOutputs;
    ReadBuses(kAudio, kInput, inputs);
    ReadBuses(kAudio, kOutput, outputs);
    if (inputs.size() > 1) flags |= kFlagSeveralInputs;
    if (outputs.size() > 1) flags |= kFlagSeveralOutputs;
    ReplacePins(ticket, inputs, outputs);
    ReadBuses(kEvent, kInput, eventInputs);
    ReadBuses(kEvent, kOutput, eventOutputs);
    ReplaceEventBuses(eventInputs, eventOutputs);

    IAudioProcessor* processor = Processor;
    Latency = processor ? int(Call([processor] { return processor->getLatencySamples(); })) : 0;
    ReadPrograms();
    ReceivesMidi = true;
    if (processor) {
        if (Call([processor] { return processor->canProcessSampleSize(kSample32); }) == kResultOk)
            flags |= kFlagSample32;
        if (Call([processor] { return processor->canProcessSampleSize(kSample64); }) == kResultOk)
            flags |= kFlagSample64;
    }
    Flags = flags | kFlagsAlways;
}

void TVST3Plugin::SetupProcessing() {
    IAudioProcessor* processor = Processor;
    if (!processor) return;
    if (Active) ApplyActiveState(false);
    ProcessSetup setup{};
    setup.processMode = (ProcessFlags & (2 | 0x10)) ? kOffline : kRealtime;
    setup.symbolicSampleSize = kSample32;
    setup.maxSamplesPerBlock = BlockSize;
    setup.sampleRate = double(SampleRate);
    if (Call([processor, &setup] { return processor->setupProcessing(setup); }) != kResultOk)
        Host->StatusText("setup processing failed!", TStatusKind::Warning);
    if (Active) ApplyActiveState(true);
}

void TVST3Plugin::ApplyActiveState(bool active) {
    IComponent* component = Component;
    IAudioProcessor* processor = Processor;
    if (!component || !processor) return;
    LogLine(FormatText("SetActive - value=%d", active ? 1 : 0), +1);
    if (active) {
        LogLine("1", 0);
        Call([component] { return component->setActive(1); });
        LogLine("2", 0);
        Call([processor] { return processor->setProcessing(1); });
        LogLine("3", 0);
        StartTime = timeGetTime();
        LogLine("4", 0);
    } else {
        Call([processor] { return processor->setProcessing(0); });
        Call([component] { return component->setActive(0); });
    }
    LogLine("Finished (SetActive)", -1);
}

void TVST3Plugin::SetActive(bool active) {
    TBaseAudioPlugin::SetActive(active);
    ApplyActiveState(active);
}

void TVST3Plugin::Reset() {
    IComponent* component = Component;
    if (!Active || !component) return;
    Call([component] { return component->setActive(0); });
    Call([component] { return component->setActive(1); });
}

void TVST3Plugin::SetSampleRate(int rate) {
    TBaseAudioPlugin::SetSampleRate(rate);
    SetupProcessing();
}

void TVST3Plugin::SetBlockSize(int frames) {
    TBaseAudioPlugin::SetBlockSize(frames);
    SetupProcessing();
}

void TVST3Plugin::SetProcessFlags(int flags) {
    TBaseAudioPlugin::SetProcessFlags(flags);
    SetupProcessing();
}

void TVST3Plugin::SetPinConnected(bool isInput, int index, bool connected) {
    std::optional<bool> was = PinConnected(isInput, index);
    if (!was) return;
    bool changed = *was != connected;
    TBaseAudioPlugin::SetPinConnected(isInput, index, connected);
    IComponent* component = Component;
    if (changed && component)
        Call([=] {
            return component->activateBus(kAudio, isInput ? kInput : kOutput, index, connected ? 1 : 0);
        });
}

} // namespace sidecar::vst3
