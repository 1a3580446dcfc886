// sidecar_vst1_programs.dll: a plug-in of the first interface version (effGetVstVersion answers
// 1): 2 parameters, 4 programs, no chunks, and none of the later opcodes (no indexed program
// names, no effCanDo). A parameter change edits the current program in place. Stereo out = in.
//   programs "First" 0.1 0.2, "Second" 0.3 0.4, "Third" 0.5 0.6, "Fourth" 0.7 0.8
#include <new>

#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kPrograms = 4, kParams = 2;
const char* const kNames[kPrograms] = {"First", "Second", "Third", "Fourth"};
const float kValues[kPrograms][kParams] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};

struct TVst1Plugin {
    AEffect Effect;
    TProgramBank<kPrograms, kParams> Bank;
};

TVst1Plugin& Self(AEffect* effect) {
    return *static_cast<TVst1Plugin*>(effect->object);
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    Self(effect).Bank.Set(index, value);
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return Self(effect).Bank.Get(index);
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TVst1Plugin& p = Self(effect);
    char* text = static_cast<char*>(ptr);
    VstIntPtr answer = 0;
    if (p.Bank.Dispatch(opcode, index, value, ptr, false, answer)) return answer;
    switch (opcode) {
    case effClose:
        delete &p;
        return 1;
    case effGetParamName:
        CopyText(text, 8, index == 0 ? "Volume" : index == 1 ? "Pan" : "");
        return 0;
    case effGetParamDisplay:
        if (text) std::snprintf(text, 8, "%.3f", double(p.Bank.Get(index)));
        return 0;
    case effGetVstVersion:
        return 1;
    default:
        return 0;
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TVst1Plugin();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScV1"), 2, 2);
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
