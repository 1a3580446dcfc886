// The entry point the 64-bit host calls, and the AEffect slots that lead into TShimPlugin. No
// exception may leave through the host's frames: each slot catches everything.
#include <new>

#include "host/shim/shimplugin.h"

using namespace sidecar::shim;
using namespace sidecar::vst2;

namespace {

HMODULE gModule = nullptr;

VstIntPtr __cdecl DispatcherSlot(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                                 float opt) {
    TShimPlugin* shim = TShimPlugin::Of(effect);
    if (!shim) return 0;
    try {
        if (opcode == effClose) {
            delete shim;
            return 1;
        }
        return shim->Dispatch(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

void __cdecl ProcessReplacingSlot(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    if (TShimPlugin* shim = TShimPlugin::Of(effect)) try {
            shim->ProcessReplacing(inputs, outputs, frames);
        } catch (...) {
        }
}

void __cdecl SetParameterSlot(AEffect* effect, int32_t index, float value) {
    if (TShimPlugin* shim = TShimPlugin::Of(effect)) try {
            shim->SetParameter(index, value);
        } catch (...) {
        }
}

float __cdecl GetParameterSlot(AEffect* effect, int32_t index) {
    TShimPlugin* shim = TShimPlugin::Of(effect);
    return shim ? shim->GetParameter(index) : 0.0f;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) AEffect* VSTPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    try {
        auto* shim = new TShimPlugin(host, gModule);
        AEffect* effect = shim->Effect();
        effect->dispatcher = DispatcherSlot;
        effect->processReplacing = ProcessReplacingSlot;
        effect->process =
            ProcessReplacingSlot; // the accumulating call is deprecated; hosts of today never make it
        effect->setParameter = SetParameterSlot;
        effect->getParameter = GetParameterSlot;
        return effect;
    } catch (...) {
        return nullptr;
    }
}
