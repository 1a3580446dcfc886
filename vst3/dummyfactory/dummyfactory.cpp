// dummyfactory32.dll: hands the bridge a call object for a loaded VST 3 module.
#include "vst3/vst3dummy.h"

extern "C" __declspec(dllexport) void SIDECAR_VST3_CALL
    CreateVST3Dummy(HMODULE module, sidecar::vst3::IVST3CallObject** object) {
    if (!object) return;
    *object = nullptr;
    try {
        *object = new sidecar::vst3::TVST3Dummy(module);
    } catch (...) {
    }
}
