// Small information operations: key names, version text, identity, the mouse wheel.
#include <algorithm>
#include <cstring>
#include <vector>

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

// The questions a VST 2 host asks that a bridged plug-in must answer as itself: its own version,
// flags, category, product string, tail and canDo answers. A host that wraps the plug-in
// (the 64-bit shim) answers from these exactly as the plug-in would.
std::string TVSTPlugin::OwnAnswers() {
    if (!Effect) return {};
    std::string text = FormatText(
        "version=%d\nflags=%d\ncategory=%d\nvendorVersion=%d\ntail=%d\nvstVersion=%d\n", Effect->version,
        Effect->flags, int(Dispatch(effGetPlugCategory)), int(Dispatch(effGetVendorVersion)),
        int(Dispatch(effGetTailSize)), int(Dispatch(effGetVstVersion)));
    std::vector<char> product(kTextRoom, 0);
    if (Dispatch(effGetProductString, 0, 0, product.data()) != 0) {
        std::string line = ReadField(product.data(), 256);
        for (char& c : line)
            if (c == '\r' || c == '\n') c = ' ';
        text += "product=" + line + "\n";
    }
    // Pin properties as the plug-in gives them, channel by channel: "answer,flags,label".
    for (bool input : {true, false}) {
        const int32_t channels = std::min(input ? Effect->numInputs : Effect->numOutputs, kOwnPinAnswers);
        for (int32_t i = 0; i < channels; ++i) {
            std::vector<char> room(sizeof(VstPinProperties) + kTextRoom, 0);
            auto* properties = reinterpret_cast<VstPinProperties*>(room.data());
            VstIntPtr answer =
                Dispatch(input ? effGetInputProperties : effGetOutputProperties, i, 0, properties);
            std::string label = ReadField(properties->label, sizeof properties->label);
            for (char& c : label)
                if (c == '\r' || c == '\n') c = ' ';
            text += FormatText("%s.%d=%d,%d,%s\n", input ? "in" : "out", i, int(answer),
                               int(properties->flags), label.c_str());
        }
    }
    for (int32_t i = 0; i < std::min(Effect->numParams, kOwnAutomationAnswers); ++i)
        text += FormatText("automatable.%d=%d\n", i, int(Dispatch(effCanBeAutomated, i)));
    for (const char* question : kOwnCanDoQuestions) {
        char buffer[64] = {};
        std::strncpy(buffer, question, sizeof buffer - 1);
        text += FormatText("canDo.%s=%d\n", question, int(Dispatch(effCanDo, 0, 0, buffer)));
    }
    return text;
}

int TVSTPlugin::GetUniqueId() {
    return Effect ? Effect->uniqueID : 0;
}

bool TVSTPlugin::IsSamePlugin(const PluginLoadId& id) {
    if (id.PluginType != kTypeVst2 && id.PluginType != kTypeVst2Alt) return false;
    return Trimmed(id.FileName) == Trimmed(LoadId().FileName);
}

bool TVSTPlugin::MouseWheel(int delta) {
    return Dispatch(effVendorSpecific, kWheelIndex, kWheelValue, nullptr, float(delta) / kWheelStep) != 0;
}

} // namespace sidecar::vst2
