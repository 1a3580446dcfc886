// sidecar_unindexed_names.dll: 2 parameters, 3 programs, no chunks, and no answer to
// effGetProgramNameIndexed: a host reads another program's name only by selecting it. A
// parameter change edits the current program in place. Stereo out = in.
//   programs "Alpha" 0.2 0.4, "Beta" 0.6 0.8, "Gamma" 1 0
#include <new>

#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kPrograms = 3, kParams = 2;
const char* const kNames[kPrograms] = {"Alpha", "Beta", "Gamma"};
const float kValues[kPrograms][kParams] = {{0.2f, 0.4f}, {0.6f, 0.8f}, {1.0f, 0.0f}};

struct TUnindexedPlugin {
    AEffect Effect;
    TProgramBank<kPrograms, kParams> Bank;
};

TUnindexedPlugin& Self(AEffect* effect) {
    return *static_cast<TUnindexedPlugin*>(effect->object);
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    Self(effect).Bank.Set(index, value);
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return Self(effect).Bank.Get(index);
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TUnindexedPlugin& p = Self(effect);
    char* text = static_cast<char*>(ptr);
    VstIntPtr answer = 0;
    if (p.Bank.Dispatch(opcode, index, value, ptr, false, answer)) return answer;
    switch (opcode) {
    case effClose:
        delete &p;
        return 1;
    case effGetParamName:
        CopyText(text, 8, index == 0 ? "Drive" : index == 1 ? "Mix" : "");
        return 0;
    case effGetParamDisplay:
        if (text) std::snprintf(text, 8, "%.3f", double(p.Bank.Get(index)));
        return 0;
    default:
        return IdentityAnswer({"Sidecar Unindexed Names", nullptr}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TUnindexedPlugin();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScUN"), 2, 2);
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
