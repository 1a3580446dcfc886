// Parameters: values through getParameter/setParameter, texts through the dispatcher.
#include <algorithm>

#include "util/faultguard.h"
#include "util/fpu.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {
constexpr size_t kGarbledDisplayLength = 19;
constexpr char kDel = 127;

// Plug-ins without an editor get their calls bracketed for the host; closed also when the call raises.
class TBracket {
public:
    TBracket(TBaseAudioPlugin& plugin, bool needed) : plugin_(plugin), needed_(needed) {
        if (needed_) plugin_.HostPluginCallBracket(true);
    }
    ~TBracket() {
        if (needed_) plugin_.HostPluginCallBracket(false);
    }
    TBracket(const TBracket&) = delete;
    TBracket& operator=(const TBracket&) = delete;

private:
    TBaseAudioPlugin& plugin_;
    bool needed_;
};

bool ValidParam(const AEffect* effect, int index) {
    return index >= 0 && index < effect->numParams;
}
} // namespace

// One known plug-in writes "-----" followed by DEL characters for what reads as "'''''lllll...".
std::string TVSTPlugin::FixParamDisplay(std::string text) {
    if (text.size() != kGarbledDisplayLength) return text;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c == '-' || c == kDel; })) return text;
    std::replace(text.begin(), text.end(), kDel, 'l');
    std::replace(text.begin(), text.end(), '-', '\'');
    return text;
}

std::string TVSTPlugin::ParamText(int32_t opcode, int index) {
    if (!Effect || index < 0 || index >= ParamCount) return {};
    std::string text = DispatchText(opcode, index);
    ResetFpuState();
    return text;
}

std::string TVSTPlugin::GetParamName(int index) {
    if (!Effect || index < 0 || index >= ParamCount) return {};
    TBracket bracket(*this, CallBracketNeeded);
    return ParamText(effGetParamName, index);
}

std::string TVSTPlugin::GetParamDisplay(int index) {
    return FixParamDisplay(ParamText(effGetParamDisplay, index));
}

std::string TVSTPlugin::GetParamLabel(int index) {
    return ParamText(effGetParamLabel, index);
}

// Indexes outside the plug-in's parameters are not passed on: plug-ins index their arrays with them.
float TVSTPlugin::GetParamValue(int index) {
    AEffect* effect = Effect;
    if (!effect || !effect->getParameter || !ValidParam(effect, index)) return 0.0f;
    ResetFpuState();
    auto get = effect->getParameter;
    float value = GuardedCall([=] { return get(effect, index); });
    ResetFpuState();
    return value;
}

void TVSTPlugin::SetParamValue(int index, bool refreshEditors, float value, bool notify) {
    AEffect* effect = Effect;
    if (!effect) {
        TBaseAudioPlugin::SetParamValue(index, refreshEditors, value, notify);
        return;
    }
    if (effect->setParameter && ValidParam(effect, index)) {
        TBracket bracket(*this, CallBracketNeeded);
        ResetFpuState();
        auto set = effect->setParameter;
        GuardedCall([=] { set(effect, index, value); });
        ResetFpuState();
    }
    RedrawEditors(refreshEditors);
    TBaseAudioPlugin::SetParamValue(index, refreshEditors, value, notify);
}

} // namespace sidecar::vst2
