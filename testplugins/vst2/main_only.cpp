// sidecar_main_only.dll: an old-style plug-in whose only export is "MAIN". Stereo, out = -in.
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n)
            outputs[c][n] = -inputs[c][n];
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case effClose:
        delete effect;
        return 1;
    default:
        return IdentityAnswer({"Sidecar Main Only", nullptr}, opcode, ptr);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* MAIN(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* effect = new (std::nothrow) AEffect();
    if (!effect) return nullptr;
    InitEffect(*effect, Dispatcher, FourCC("ScMO"), 2, 2);
    effect->flags = effFlagsCanReplacing;
    effect->processReplacing = ProcessReplacing;
    effect->setParameter = NoSetParameter;
    effect->getParameter = NoGetParameter;
    return effect;
}
