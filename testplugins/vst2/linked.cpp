// sidecar_linked.dll: a stereo pass-through (out = in) with two parameters, "Master" and
// "Follower". When the host sets Master, the plug-in moves Follower to half of it and tells the
// host so through audioMasterAutomate, inside the setParameter call, as plug-ins with linked
// controls do.
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

struct TLinkedPlugin {
    AEffect Effect;
    audioMasterCallback Host;
    float Params[2];
};

TLinkedPlugin& Self(AEffect* effect) {
    return *static_cast<TLinkedPlugin*>(effect->object);
}

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n)
            outputs[c][n] = inputs[c][n];
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    TLinkedPlugin& p = Self(effect);
    if (index < 0 || index > 1) return;
    p.Params[index] = value;
    if (index == 0) {
        p.Params[1] = value / 2;
        p.Host(effect, audioMasterAutomate, 1, 0, nullptr, value / 2);
    }
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return index >= 0 && index <= 1 ? Self(effect).Params[index] : 0.0f;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr, void* ptr, float) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose:
        delete &Self(effect);
        return 1;
    case effGetParamName:
        CopyText(text, 24, index == 0 ? "Master" : index == 1 ? "Follower" : "");
        return 0;
    case effGetParamDisplay:
        if (index >= 0 && index <= 1) std::snprintf(text, 24, "%.3f", double(Self(effect).Params[index]));
        return 0;
    default:
        return IdentityAnswer({"Sidecar Linked", kTestVendor}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TLinkedPlugin();
    if (!p) return nullptr;
    p->Host = host;
    p->Params[0] = 0.5f;
    p->Params[1] = 0.25f;
    InitEffect(p->Effect, Dispatcher, FourCC("ScLk"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing;
    p->Effect.numParams = 2;
    p->Effect.processReplacing = ProcessReplacing;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    return &p->Effect;
}
