// Sidecar VST3 Recorder Synth: an instrument whose component is also its edit controller.
// It plays nothing; it writes what it receives where the host can read it:
//   note on at offset n:  left[n] = pitch + tuning / 100, right[n] = velocity
//   note off at offset n: left[n] = -pitch,              right[n] = -velocity
// and sends every note on back as an output event an octave up. The state is 'SRst' + "Level".
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;

namespace {

constexpr TIid kSynthCid = MakeIid(0x5C1DECA0, 0x0002, 0x4000, 0x80000000, 0x00000001);
// setState refuses any state that does not start with this int32.
constexpr int32_t kStateMagic = 0x74735253; // 'SRst'
constexpr ParamID kLevelId = 1;

// The default of 0.8 matches the initial level_.
const TParamEntry kParams[] = {{kLevelId, "Level", "dB", 0.8, 0, 1}};

// One object serves as both component and edit controller, so state, parameters and handler all
// live here.
class TRecorderSynth : public TTestComponent<IEditController> {
public:
    // Called as component and again as controller: counted once per call.
    tresult SIDECAR_VST3_CALL initialize(FUnknown* context) override {
        // The first call does the base initialization. Each later call, such as initializing the
        // same object as controller, only bumps ComponentInitialize.
        if (initializeCalls_++ == 0) return TTestComponent::initialize(context);
        ++Probe().ComponentInitialize;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL terminate() override {
        // This drops the reference taken in setComponentHandler before the base terminates.
        if (handler_) handler_->release();
        handler_ = nullptr;
        return TTestComponent::terminate();
    }
    // Component and controller state are one.
    tresult SIDECAR_VST3_CALL getState(IBStream* state) override {
        // The state is 12 bytes: the int32 marker followed by the double level_.
        return WriteValue(state, kStateMagic) && WriteValue(state, level_) ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL setState(IBStream* state) override {
        int32_t magic = 0;
        double level = 0;
        // level_ changes only when both reads succeed and the marker matches, so a short stream
        // leaves it untouched.
        if (!ReadValue(state, magic) || magic != kStateMagic || !ReadValue(state, level)) return kResultFalse;
        level_ = level;
        return kResultOk;
    }
    // Component state is already applied through setState, so this call is only counted.
    tresult SIDECAR_VST3_CALL setComponentState(IBStream*) override {
        ++Probe().SetComponentState;
        return kResultOk;
    }
    int32_t SIDECAR_VST3_CALL getParameterCount() override { return 1; }
    tresult SIDECAR_VST3_CALL getParameterInfo(int32_t index, ParameterInfo& info) override {
        if (index != 0) return kInvalidArgument;
        FillParameterInfo(kParams[0], info);
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getParamStringByValue(ParamID id, ParamValue value, String128 string) override {
        if (id != kLevelId) return kResultFalse;
        char text[32];
        // The normalized value maps to -10..0, so 0.8 shows as "-2.0", 0 as "-10.0" and 1 as
        // "0.0".
        std::snprintf(text, sizeof text, "%.1f", value * 10.0 - 10.0);
        CopyText16(string, 128, text);
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getParamValueByString(ParamID, TChar*, ParamValue&) override {
        return kResultFalse;
    }
    // Plain and normalized values are the same number.
    ParamValue SIDECAR_VST3_CALL normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue SIDECAR_VST3_CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue SIDECAR_VST3_CALL getParamNormalized(ParamID id) override {
        return id == kLevelId ? level_ : 0.0;
    }
    tresult SIDECAR_VST3_CALL setParamNormalized(ParamID id, ParamValue value) override {
        if (id != kLevelId) return kResultFalse;
        // The value is stored unclamped.
        level_ = value;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setComponentHandler(IComponentHandler* handler) override {
        // The new handler gets its reference before the old one is released, so passing the same
        // handler twice keeps it alive.
        if (handler) handler->addRef();
        if (handler_) handler_->release();
        handler_ = handler;
        return kResultOk;
    }
    IPlugView* SIDECAR_VST3_CALL createView(FIDString) override { return nullptr; }

protected:
    TBuses BusTable(MediaType type, BusDirection dir) override {
        // The buses are one 16-channel event input and one stereo audio output, with no audio
        // input.
        static const TBusEntry events[] = {{"Events", 16, 0, true}};
        static const TBusEntry outputs[] = {{"Output", 2, 0, true}};
        if (type == kEvent) return dir == kInput ? TBuses{events, 1} : TBuses{nullptr, 0};
        return dir == kOutput ? TBuses{outputs, 1} : TBuses{nullptr, 0};
    }

    void Render(ProcessData& data) override {
        // Clearing first leaves 0 at every sample where no event landed.
        ClearOutputs(data);
        if (!data.inputEvents || data.numOutputs < 1) return;
        float* left = data.outputs[0].channelBuffers32[0];
        float* right = data.outputs[0].channelBuffers32[1];
        Event e;
        for (int32_t i = 0; i < data.inputEvents->getEventCount(); ++i) {
            if (data.inputEvents->getEvent(i, e) != kResultOk) continue;
            // Events outside the block are skipped, so writes stay within numSamples.
            if (e.sampleOffset < 0 || e.sampleOffset >= data.numSamples) continue;
            if (e.type == kNoteOnEvent) {
                // Pitch 60 with tuning 50 writes 60.5 on the left, and the velocity is written as
                // received.
                left[e.sampleOffset] = float(e.noteOn.pitch) + e.noteOn.tuning / 100.0f;
                right[e.sampleOffset] = e.noteOn.velocity;
                if (data.outputEvents) {
                    Event up = e;
                    // Only the pitch changes, so 60 goes out as 72 at the same offset with the
                    // same velocity.
                    up.noteOn.pitch = int16_t(e.noteOn.pitch + 12);
                    data.outputEvents->addEvent(up);
                }
            } else if (e.type == kNoteOffEvent) {
                // Pitch 60 with velocity 0.5 writes -60 on the left and -0.5 on the right.
                left[e.sampleOffset] = -float(e.noteOff.pitch);
                right[e.sampleOffset] = -e.noteOff.velocity;
            }
        }
    }

private:
    double level_ = 0.8;
    int initializeCalls_ = 0;
    IComponentHandler* handler_ = nullptr;
};

} // namespace

SIDECAR_VST3_MODULE("Sidecar Test Modules", {kSynthCid, kVstAudioEffectClass, "Sidecar VST3 Recorder Synth",
                                             "Instrument|Synth", &CreateObject<TRecorderSynth>})
