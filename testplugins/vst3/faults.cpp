// Two modules from one file: FAULT_IN_PROCESS faults in every process call; otherwise the module
// faults in getState and setState. Both write through a null pointer read from a volatile, so the
// optimiser keeps the store.
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;

namespace {
volatile uintptr_t nowhere = 0;
void Fault() {
    *reinterpret_cast<volatile int*>(nowhere) = 1;
}

#ifdef FAULT_IN_PROCESS
constexpr TIid kCid = MakeIid(0x5C1DECA0, 0x0006, 0x4000, 0x80000000, 0x00000001);
constexpr const char* kName = "Fault In Process";
#else
constexpr TIid kCid = MakeIid(0x5C1DECA0, 0x0007, 0x4000, 0x80000000, 0x00000001);
constexpr const char* kName = "Fault In State";
#endif

class TFaulty : public TSilentStereo {
#ifdef FAULT_IN_PROCESS
protected:
    void Render(ProcessData&) override {
        Fault();
    }
#else
public:
    tresult SIDECAR_VST3_CALL getState(IBStream*) override {
        Fault();
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setState(IBStream*) override {
        Fault();
        return kResultOk;
    }
#endif
};
} // namespace

SIDECAR_VST3_MODULE("Sidecar Test Modules", {kCid, kVstAudioEffectClass, kName, "Fx", &CreateObject<TFaulty>})
