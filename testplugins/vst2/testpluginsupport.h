#pragma once
// What our VST 2 test plug-ins share. They are built by our compiler but must behave like foreign
// code: C types only, no allocation that can throw, nothing that lets an exception out.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vst2/vst2abi.h"

#define SIDECAR_VST2_EXPORT extern "C" __declspec(dllexport)

namespace sidecar::testplugins {

using namespace sidecar::vst2;

// The pin-buffer call of plug-ins with flag bit 31: the first input pin's and the first output
// pin's buffers, each holding the pin's channels interleaved frame by frame.
using PinBufferProc = void(__cdecl*)(AEffect* effect, float* input, float* output, int32_t frames);

// At most size - 1 characters, always terminated.
inline void CopyText(void* destination, size_t size, const char* text) {
    if (!destination || size == 0) return;
    std::snprintf(static_cast<char*>(destination), size, "%s", text);
}

// Four-character codes as plug-ins spell their unique ids.
constexpr int32_t FourCC(const char (&code)[5]) {
    return int32_t(uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
                   uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3])));
}

// A record the host sees with the fields every plug-in fills alike.
inline void InitEffect(AEffect& effect, AEffectDispatcherProc dispatcher, int32_t uniqueId, int32_t inputs,
                       int32_t outputs) {
    std::memset(&effect, 0, sizeof effect);
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.numInputs = inputs;
    effect.numOutputs = outputs;
    effect.uniqueID = uniqueId;
    effect.version = 1;
    effect.ioRatio = 1.0f;
}

// What a test plug-in says about itself: its name, its vendor (nullptr: the plug-in does not
// answer), and the VST version; every canDo is answered "no".
struct TIdentity {
    const char* Name;
    const char* Vendor;
    VstIntPtr VstVersion = 2400;
};

// The answer to an identity opcode, 0 for any other: the end of every test plug-in's dispatcher.
inline VstIntPtr IdentityAnswer(const TIdentity& identity, int32_t opcode, void* ptr) {
    switch (opcode) {
    case effGetEffectName:
        CopyText(ptr, 32, identity.Name);
        return 1;
    case effGetVendorString:
        if (!identity.Vendor) return 0;
        CopyText(ptr, 64, identity.Vendor);
        return 1;
    case effCanDo:
        return -1;
    case effGetVstVersion:
        return identity.VstVersion;
    default:
        return 0;
    }
}

constexpr const char* kTestVendor = "Sidecar Test Plug-ins";

// For plug-ins without parameters: hosts call these slots anyway.
inline float __cdecl NoGetParameter(AEffect*, int32_t) {
    return 0.0f;
}
inline void __cdecl NoSetParameter(AEffect*, int32_t, float) {}

} // namespace sidecar::testplugins
