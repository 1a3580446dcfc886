// Small information operations: key names, version text, identity, the mouse wheel.
#include "util/textformat.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {
constexpr int32_t kWheelIndex = 0x73744341; // 'stCA'
constexpr int32_t kWheelValue = 0x57686565; // 'Whee'
constexpr float kWheelStep = 120.0f;        // one notch as the window system reports it
constexpr size_t kKeyNameLength = 63;

std::string Trimmed(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && uint8_t(text[first]) <= ' ')
        ++first;
    while (last > first && uint8_t(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}
} // namespace

std::string TVSTPlugin::GetMidiKeyName(int key) {
    if (!Effect) return {};
    // Room behind the 80-byte record for plug-ins that write a longer name.
    struct {
        MidiKeyName Record;
        char Spare[kTextRoom];
    } room{};
    room.Record.thisProgramIndex = int32_t(Dispatch(effGetProgram));
    room.Record.thisKeyNumber = key;
    if (Dispatch(effGetMidiKeyName, 0, 0, &room.Record) == 0) return {};
    return ReadField(room.Record.keyName, kKeyNameLength);
}

std::string TVSTPlugin::VersionTextOf(int32_t version) {
    if (version <= 1) return "1.0";
    if (version == 2) return "2.0";
    int parts[4] = {version / 1000, (version % 1000) / 100, (version % 100) / 10, version % 10};
    std::string text = FormatText("%d.%d", parts[0], parts[1]);
    if (parts[2] != 0 || parts[3] != 0) text += FormatText(".%d", parts[2]);
    if (parts[3] != 0) text += FormatText(".%d", parts[3]);
    return text;
}

std::string TVSTPlugin::GetVersionText() {
    if (!Effect) return {};
    return VersionTextOf(int32_t(Dispatch(effGetVstVersion)));
}

int TVSTPlugin::GetUniqueId() {
    return Effect ? Effect->uniqueID : 0;
}

bool TVSTPlugin::IsSamePlugin(const PluginLoadId& id) {
    if (id.PluginType != kTypeVst2 && id.PluginType != kTypeVst2Alt) return false;
    return Trimmed(id.FileName) == Trimmed(LoadId.FileName);
}

bool TVSTPlugin::MouseWheel(int delta) {
    return Dispatch(effVendorSpecific, kWheelIndex, kWheelValue, nullptr, float(delta) / kWheelStep) != 0;
}

} // namespace sidecar::vst2
