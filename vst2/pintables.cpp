// The description after loading and on audioMasterIOChanged: counts, capability flags and the
// pin tables built by pairing the plug-in's channels.
#include <algorithm>
#include <cstring>

#include "util/textformat.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {
constexpr size_t kPinNameField = sizeof(PinInfo::Name);

// Flags bits of the description.
enum : int32_t {
    kFlagManyOutputs = 0x20,
    kFlagManyInputs = 0x40,
    kFlagPinBuffers = 0x200,
    kFlagsAlways = 0x111C0F,
};

// Room behind the record for plug-ins that write more than its 128 bytes.
struct TPinPropertiesRoom {
    VstPinProperties Properties;
    char Spare[TVSTPlugin::kTextRoom];
};
} // namespace

// Channels answering properties pair up by their stereo flags; channels answering none pair as
// (0,1), (2,3), ... Plug-ins declaring more than kMaxChannels are described up to that many, and
// at most kMaxPins pins are described: the host's description block holds no more, and the
// dispatcher lays out the audio by these same pins.
std::vector<PinInfo> TVSTPlugin::BuildPinTable(bool isInput) {
    int channels = std::clamp(isInput ? Effect->numInputs : Effect->numOutputs, 0, kMaxChannels);
    std::vector<PinInfo> table;
    int openPair = 0;
    for (int i = 0; i < channels; ++i) {
        TPinPropertiesRoom room{};
        VstPinProperties& props = room.Properties;
        if (!isInput) props.flags = kVstPinIsActive;
        VstIntPtr answer = Dispatch(isInput ? effGetInputProperties : effGetOutputProperties, i, 0, &props);
        if (answer != 0) {
            std::string label = ReadField(props.label, sizeof props.label);
            bool stereo = (props.flags & kVstPinIsStereo) != 0;
            if (!table.empty() && openPair == 1 && (table.back().Channels == 2 || !stereo)) {
                openPair = 0;
                std::string last = ReadField(table.back().Name, kPinNameField);
                if (last != label) CopyToField(table.back().Name, kPinNameField, last + " / " + label);
            } else {
                if (table.size() >= size_t(kMaxPins)) break;
                PinInfo pin{};
                CopyToField(pin.Name, kPinNameField, label);
                pin.DefaultActive = (props.flags & kVstPinIsActive) ? 1 : 0;
                pin.Channels = 1;
                if (stereo) {
                    pin.Channels = 2;
                    ++openPair;
                }
                table.push_back(pin);
            }
        } else if (i % 2 == 1 && !table.empty()) {
            table.back().Channels = 2;
        } else {
            if (table.size() >= size_t(kMaxPins)) break;
            PinInfo pin{};
            pin.DefaultActive = 1;
            pin.Channels = 1;
            table.push_back(pin);
        }
    }
    return table;
}

// The plug-in may ask for this from its own thread (audioMasterIOChanged), while the main thread
// describes it too, and again from inside one of the calls below: no lock is held across the
// plug-in's answers, only the swap of the finished tables is (ReplacePins).
void TVSTPlugin::UpdatePluginInfo() {
    TBaseAudioPlugin::UpdatePluginInfo();
    AEffect* effect = Effect;
    if (!Loaded || !effect) {
        Flags = 0;
        return;
    }

    uint64_t ticket = NextDescribeTicket();
    ParamCount = std::max(effect->numParams, 0);
    std::vector<PinInfo> inputs = BuildPinTable(true);
    std::vector<PinInfo> outputs = BuildPinTable(false);
    int32_t flags = 0;
    if (inputs.size() > 1) flags |= kFlagManyInputs;
    if (outputs.size() > 1) flags |= kFlagManyOutputs;
    ReplacePins(ticket, inputs, outputs);

    bool hasEditor = (effect->flags & effFlagsHasEditor) != 0;
    CallBracketNeeded = !hasEditor;
    HasEditor = hasEditor || !Editors().empty();
    IsSynth = (effect->flags & effFlagsIsSynth) != 0;
    IsEffect = !IsSynth;
    if (uint32_t(effect->flags) & effFlagsPinBuffers) flags |= kFlagPinBuffers;
    flags |= kPluginFlagBufferPerChannel;
    if (effect->flags & effFlagsCanReplacing) flags |= kPluginFlagReplacing;
    Latency = effect->initialDelay;
    ProgramCount = std::max(effect->numPrograms, 0);
    char receiveMidi[] = "receiveVstMidiEvent";
    ReceivesMidi = Dispatch(effCanDo, 0, 0, receiveMidi) >= 0 || PluginAskedForMidi;
    // Assigned once: the audio thread reads Flags while a plug-in thread may be describing again.
    Flags = flags | kFlagsAlways;
}

} // namespace sidecar::vst2
