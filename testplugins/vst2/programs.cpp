// sidecar_programs.dll: 3 parameters, 2 programs, no chunks, indexed program names. A parameter
// change edits the current program in place (programbank.h). Stereo out = in.
//   program 0 "Warm Pad":    0.25, 0.5, 0.75
//   program 1 "Bright Lead": 0.125, 0.375, 1
#include <new>

#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kPrograms = 2, kParams = 3;
const char* const kNames[kPrograms] = {"Warm Pad", "Bright Lead"};
const float kValues[kPrograms][kParams] = {{0.25f, 0.5f, 0.75f}, {0.125f, 0.375f, 1.0f}};
const char* const kParamNames[kParams] = {"Cutoff", "Width", "Level"};

struct TProgramsPlugin {
    AEffect Effect;
    TProgramBank<kPrograms, kParams> Bank;
};

TProgramsPlugin& Self(AEffect* effect) {
    return *static_cast<TProgramsPlugin*>(effect->object);
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    Self(effect).Bank.Set(index, value);
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return Self(effect).Bank.Get(index);
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TProgramsPlugin& p = Self(effect);
    char* text = static_cast<char*>(ptr);
    VstIntPtr answer = 0;
    if (p.Bank.Dispatch(opcode, index, value, ptr, true, answer)) return answer;
    switch (opcode) {
    case effClose:
        delete &p;
        return 1;
    case effGetParamName:
        CopyText(text, 8, index >= 0 && index < kParams ? kParamNames[index] : "");
        return 0;
    case effGetParamDisplay:
        if (text) std::snprintf(text, 8, "%.3f", double(p.Bank.Get(index)));
        return 0;
    default:
        return IdentityAnswer({"Sidecar Programs", kTestVendor}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TProgramsPlugin();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScPr"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing;
    p->Effect.numParams = kParams;
    p->Effect.numPrograms = kPrograms;
    p->Effect.processReplacing = PassThrough;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    p->Bank.Init(kNames, kValues);
    return &p->Effect;
}
