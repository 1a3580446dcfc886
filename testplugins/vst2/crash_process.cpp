// sidecar_crash_process.dll: stereo, out = in, with two switches (parameters, off at 0, on at 0.5
// and above):
//   0 "Fault in process": processReplacing stores through a null pointer;
//   1 "Fault on read":    getParameter(1) does, once parameter 1 was set on.
// The switches start off, so loading and describing the plug-in succeed.
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

int* volatile gTarget = nullptr; // read at run time: the stores below cannot be optimised away

struct TCrashPlugin {
    AEffect Effect;
    float Params[2];
};

TCrashPlugin& Self(AEffect* effect) {
    return *static_cast<TCrashPlugin*>(effect->object);
}

void __cdecl ProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    if (Self(effect).Params[0] >= 0.5f) *gTarget = 1;
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n)
            outputs[c][n] = inputs[c][n];
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    if (index >= 0 && index <= 1) Self(effect).Params[index] = value;
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    const TCrashPlugin& p = Self(effect);
    if (index < 0 || index > 1) return 0.0f;
    if (index == 1 && p.Params[1] >= 0.5f) *gTarget = 2;
    return p.Params[index];
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr, void* ptr, float) {
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose:
        delete &Self(effect);
        return 1;
    case effGetParamName:
        CopyText(text, 24, index == 0 ? "Fault in process" : index == 1 ? "Fault on read" : "");
        return 0;
    case effGetParamDisplay:
        if (index >= 0 && index <= 1) CopyText(text, 8, Self(effect).Params[index] >= 0.5f ? "on" : "off");
        return 0;
    default:
        return IdentityAnswer({"Sidecar Crash Process", nullptr}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TCrashPlugin();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScCP"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing;
    p->Effect.numParams = 2;
    p->Effect.processReplacing = ProcessReplacing;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    return &p->Effect;
}
