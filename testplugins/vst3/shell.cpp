// A module with two audio classes (an effect and an instrument) and a controller class that is
// never listed. Each audio class passes its stereo input through (the instrument has no input and
// stays silent); neither has a controller.
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;

namespace {

constexpr TIid kEffectCid = MakeIid(0x5C1DECA0, 0x0003, 0x4000, 0x80000000, 0x00000001);
constexpr TIid kInstrumentCid = MakeIid(0x5C1DECA0, 0x0003, 0x4000, 0x80000000, 0x00000002);
constexpr TIid kControllerCid = MakeIid(0x5C1DECA0, 0x0003, 0x4000, 0x80000000, 0x00000003);

template <bool Instrument> class TThrough : public TTestComponent<> {
protected:
    TBuses BusTable(MediaType type, BusDirection dir) override {
        static const TBusEntry stereo[] = {{"Stereo", 2, 0, true}};
        if (type == kEvent) return Instrument && dir == kInput ? TBuses{stereo, 1} : TBuses{nullptr, 0};
        if (Instrument && dir == kInput) return {nullptr, 0};
        return {stereo, 1};
    }
    void Render(ProcessData& data) override {
        ClearOutputs(data);
        if (data.numInputs < 1 || data.numOutputs < 1) return;
        for (int c = 0; c < 2; ++c)
            std::memcpy(data.outputs[0].channelBuffers32[c], data.inputs[0].channelBuffers32[c],
                        size_t(data.numSamples) * sizeof(float));
    }
};

} // namespace

SIDECAR_VST3_MODULE(
    "Sidecar Test Modules", {kControllerCid, kControllerClass, "Shell Controller", "", nullptr},
    {kEffectCid, kVstAudioEffectClass, "Shell Through A", "Fx", &CreateObject<TThrough<false>>},
    {kInstrumentCid, kVstAudioEffectClass, "Shell Synth B", "Instrument", &CreateObject<TThrough<true>>})
