// The entry point the 64-bit host calls, and the AEffect slots that lead into TShimPlugin. No
// exception may leave through the host's frames: each slot catches everything.
#include <new>
#include <string>

#include "host/shim/shimexports.h"
#include "host/shim/core/shimplugin.h"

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

AEffect* CreateShim(audioMasterCallback host, const std::string& wrappedPath) {
    if (!host) return nullptr;
    try {
        auto* shim = new TShimPlugin(host, wrappedPath);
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

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH * 2] = {};
    DWORD length = GetModuleFileNameA(module, path, DWORD(sizeof path - 1));
    return std::string(path, length);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

// A copy of the shim itself loaded as the plug-in (as wrapped before the small loader existed).
extern "C" __declspec(dllexport) AEffect* VSTPluginMain(audioMasterCallback host) {
    return CreateShim(host, ModulePath(gModule));
}

// The small per-plug-in file hands over the host and its own path.
extern "C" __declspec(dllexport) AEffect* SidecarShimCreate(audioMasterCallback host, const char* wrappedPath,
                                                            int32_t interfaceVersion) {
    if (!wrappedPath || interfaceVersion != kShimInterfaceVersion) return nullptr;
    return CreateShim(host, wrappedPath);
}
