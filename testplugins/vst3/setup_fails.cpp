// A module whose setupProcessing answers kResultFalse; it still processes (silence).
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;

namespace {
constexpr TIid kCid = MakeIid(0x5C1DECA0, 0x0005, 0x4000, 0x80000000, 0x00000001);

class TNoSetup : public TSilentStereo {
public:
    // The base setup still runs, so the settings are kept, but the answer is always kResultFalse.
    tresult SIDECAR_VST3_CALL setupProcessing(ProcessSetup& setup) override {
        TSilentStereo::setupProcessing(setup);
        return kResultFalse;
    }
};
} // namespace

SIDECAR_VST3_MODULE("Sidecar Test Modules",
                    {kCid, kVstAudioEffectClass, "Setup Fails", "Fx", &CreateObject<TNoSetup>})
