// A module whose "InitDll" refuses: the bridge must unload it without calling "ExitDll".
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;

namespace {
constexpr TIid kCid = MakeIid(0x5C1DECA0, 0x0004, 0x4000, 0x80000000, 0x00000001);

} // namespace

SIDECAR_VST3_MODULE("Sidecar Test Modules",
                    {kCid, kVstAudioEffectClass, "Refusing Init", "Fx", &CreateObject<TSilentStereo>})

SIDECAR_VST3_EXPORT bool SIDECAR_VST3_CALL InitDll() {
    ++Probe().InitDll;
    return false;
}

SIDECAR_VST3_EXPORT bool SIDECAR_VST3_CALL ExitDll() {
    ++Probe().ExitDll;
    return true;
}
