// sidecar_fpu_unmask.dll: stereo, out = 0.5 x in, and every call into it returns with all x87
// and SSE floating-point exceptions unmasked (control word 0x027F, MXCSR 0). Inside
// processReplacing it also calls the host with exceptions unmasked. A host that does not restore
// its own floating-point state after these calls faults on its next inexact operation (on real
// CPUs; the i386 emulator raises no floating-point exceptions). So that a missing restore shows
// anywhere, the plug-in counts the times it finds its own state still set where the host must
// have restored it: on entry to getParameter and setParameter, and when a host call returns.
// Parameter 0's display reads "restored" while that count is 0, else "kept N times".
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

void UnmaskExceptions() {
    const uint16_t controlWord = 0x027F;
    const uint32_t mxcsr = 0;
    __asm__ volatile("fclex\n\tfldcw %0" : : "m"(controlWord));
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

int gKept = 0;

bool HostStateRestored() {
    uint16_t controlWord = 0;
    uint32_t mxcsr = 0;
    __asm__ volatile("fnstcw %0" : "=m"(controlWord));
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    // The host's state: every exception masked, 64-bit precision, round to nearest (x87 bit 6 is
    // reserved and reads 1 on real processors); MXCSR masked, round to nearest, flush-to-zero.
    return (controlWord & 0x0F3F) == 0x033F && (mxcsr & 0xFFC0) == 0x9F80;
}

void CheckHostState() {
    if (!HostStateRestored()) ++gKept;
}

struct TFpuPlugin {
    AEffect Effect;
    audioMasterCallback Host;
    float Param = 0.5f;
};

TFpuPlugin& Self(AEffect* effect) {
    return *static_cast<TFpuPlugin*>(effect->object);
}

void __cdecl ProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n)
            outputs[c][n] = 0.5f * inputs[c][n];
    UnmaskExceptions();
    TFpuPlugin& p = Self(effect);
    p.Host(effect, audioMasterGetTime, 0, kVstPpqPosValid | kVstTempoValid | kVstBarsValid | kVstNanosValid,
           nullptr, 0);
    CheckHostState();
    UnmaskExceptions();
    p.Host(effect, audioMasterTempoAt, 0, 0, nullptr, 0);
    CheckHostState();
    UnmaskExceptions();
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    CheckHostState();
    if (index == 0) Self(effect).Param = value;
    UnmaskExceptions();
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    CheckHostState();
    float value = index == 0 ? Self(effect).Param : 0.0f;
    UnmaskExceptions();
    return value;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr, void* ptr, float) {
    VstIntPtr answer = 0;
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose:
        delete &Self(effect);
        answer = 1;
        break;
    case effGetParamName:
        if (index == 0) CopyText(text, 8, "Level");
        break;
    case effGetParamDisplay:
        if (index == 0 && text) {
            if (gKept == 0)
                CopyText(text, 24, "restored");
            else
                std::snprintf(text, 24, "kept %d times", gKept);
        }
        break;
    default:
        answer = IdentityAnswer({"Sidecar FPU Unmask", nullptr}, opcode, text);
        break;
    }
    UnmaskExceptions();
    return answer;
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TFpuPlugin();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScFP"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing;
    p->Effect.numParams = 1;
    p->Effect.processReplacing = ProcessReplacing;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    p->Host = host;
    UnmaskExceptions();
    return &p->Effect;
}
