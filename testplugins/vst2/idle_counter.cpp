// sidecar_idle_counter.dll: asks its host for idle calls (audioMasterNeedIdle) and counts the
// effIdle calls it gets, each instance on its own. Every output sample of a block is that count,
// so a host reads how often the bridge's timer reached this very instance.
#include <new>

#include <windows.h>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

struct TIdleCounter {
    AEffect Effect;
    audioMasterCallback Host;
    volatile long IdleCalls = 0; // effIdle on the main thread, read on the audio thread
};

TIdleCounter& Self(AEffect* effect) {
    return *static_cast<TIdleCounter*>(effect->object);
}

void __cdecl ProcessReplacing(AEffect* effect, float**, float** outputs, int32_t frames) {
    const float count = float(Self(effect).IdleCalls);
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n)
            outputs[c][n] = count;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    TIdleCounter& p = Self(effect);
    switch (opcode) {
    case effOpen:
        p.Host(effect, audioMasterNeedIdle, 0, 0, nullptr, 0);
        return 0;
    case effClose:
        delete &p;
        return 1;
    case effIdle:
        InterlockedIncrement(&p.IdleCalls);
        return 1; // keep calling
    default:
        return IdentityAnswer({"Sidecar Idle Counter", nullptr}, opcode, ptr);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TIdleCounter();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScIC"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing;
    p->Effect.processReplacing = ProcessReplacing;
    p->Host = host;
    return &p->Effect;
}
