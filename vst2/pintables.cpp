// The description after loading and on audioMasterIOChanged: counts, capability flags and the
// pin tables built by pairing the plug-in's channels.
#include <algorithm>
#include <cstring>

#include "util/textformat.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {
bool SamePins(const std::vector<PinInfo>& a, const std::vector<PinInfo>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Channels != b[i].Channels || a[i].DefaultActive != b[i].DefaultActive ||
            std::strncmp(a[i].Name, b[i].Name, sizeof a[i].Name) != 0)
            return false;
    return true;
}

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
void TVSTPlugin::BuildPinTable(bool isInput) {
    std::vector<PinInfo>& pins = isInput ? InputPins : OutputPins;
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
    // The audio thread reads the tables without a lock: a refresh that finds them unchanged (a
    // state load, a plug-in's notice) must leave them in place rather than swap in equal copies.
    if (!SamePins(pins, table)) pins = std::move(table);
}

void TVSTPlugin::UpdatePluginInfo() {
    // The plug-in may ask for this from its own thread (audioMasterIOChanged) and again from
    // inside one of the calls below.
    std::lock_guard<std::recursive_mutex> guard(infoLock_);
    TBaseAudioPlugin::UpdatePluginInfo();
    AEffect* effect = Effect;
    if (!Loaded || !effect) {
        Flags = 0;
        return;
    }

    ParamCount = std::max(effect->numParams, 0);
    int oldInputs = InputCount(), oldOutputs = OutputCount();
    BuildPinTable(true);
    BuildPinTable(false);
    int32_t flags = 0;
    if (InputCount() > 1) flags |= kFlagManyInputs;
    if (OutputCount() > 1) flags |= kFlagManyOutputs;
    InitPinStates(oldInputs, oldOutputs);

    bool hasEditor = (effect->flags & effFlagsHasEditor) != 0;
    CallBracketNeeded = !hasEditor;
    HasEditor = hasEditor || !Editors.empty();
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
