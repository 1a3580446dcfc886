// sidecar_vst3_fault_matrix.vst3: a stereo pass-through with a separate controller that misbehaves
// at one point, in one way, both named by SIDECAR_FAULT="point:kind" (read in InitDll, when the
// module is entered). One module covers every cell of the VST 3 row of the fault matrix.
//   points: entry (InitDll), open (IComponent::initialize), activation (setActive on), process,
//           param (the controller's setParamNormalized of "Level"), program (setUnitProgramData),
//           save (IComponent::getState), load (IComponent::setState), idle (the controller's
//           setParamNormalized of "Meter", which the bridge calls from its timer with the value
//           every block reports as an output parameter change), editor (IPlugView::attached, when
//           the host opens the editor in its window)
//   kinds:  see testplugins/common/misbehave.h
#include "testplugins/common/misbehave.h"
#include "testplugins/vst3/gainview.h"
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;
using namespace sidecar::testplugins::misbehave;

namespace {

// The component names kControllerCid as its controller in its constructor, and the module
// registration at the end of the file lists both class ids.
constexpr TIid kComponentCid = MakeIid(0x5C1DECA0, 0x0010, 0x4000, 0x80000000, 0x00000001);
constexpr TIid kControllerCid = MakeIid(0x5C1DECA0, 0x0010, 0x4000, 0x80000000, 0x00000002);
// getState and getProgramData write only this int32, and setState accepts a stream only when its
// first int32 equals it.
constexpr int32_t kStateMagic = 0x4D465353; // 'SSFM'
constexpr ParamID kLevelId = 1, kMeterId = 2;
constexpr ProgramListID kProgramList = 1;
// This bounds the index checks in getProgramData and getProgramName, so indexes 0 and 1 are
// accepted and 2 is rejected.
constexpr int32_t kProgramCount = 2;
// Every processed block reports this value for kMeterId, and that report is what leads to the
// controller's "idle" point.
constexpr double kMeterValue = 0.25;

// Each hooked method calls MisbehaveAt with its point before doing any real work, so the
// configured fault happens ahead of the base behaviour.
class TFaultComponent : public TTestComponent<IProgramListData> {
public:
    TFaultComponent() {
        controllerCid_ = kControllerCid;
        hasController_ = true;
    }
    tresult SIDECAR_VST3_CALL initialize(FUnknown* context) override {
        MisbehaveAt("open");
        return TTestComponent::initialize(context);
    }
    tresult SIDECAR_VST3_CALL setActive(TBool state) override {
        // Only switching on reaches the "activation" point; setActive(false) goes straight to the
        // base.
        if (state) MisbehaveAt("activation");
        return TTestComponent::setActive(state);
    }
    tresult SIDECAR_VST3_CALL getState(IBStream* state) override {
        MisbehaveAt("save");
        return WriteValue(state, kStateMagic) ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL setState(IBStream* state) override {
        MisbehaveAt("load");
        int32_t magic = 0;
        // The result is false on a short read or a mismatched value; a stream written by getState
        // reads back as kResultOk.
        return ReadValue(state, magic) && magic == kStateMagic ? kResultOk : kResultFalse;
    }

    tresult SIDECAR_VST3_CALL programDataSupported(ProgramListID listId) override {
        return listId == kProgramList ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL getProgramData(ProgramListID listId, int32_t index, IBStream* data) override {
        // Only list 1 with index 0 or 1 is valid, and both programs write the same single value.
        if (listId != kProgramList || index < 0 || index >= kProgramCount) return kInvalidArgument;
        return WriteValue(data, kStateMagic) ? kResultOk : kResultFalse;
    }
    // The component refuses program data; the "program" point is on the controller's
    // setUnitProgramData.
    tresult SIDECAR_VST3_CALL setProgramData(ProgramListID, int32_t, IBStream*) override {
        return kResultFalse;
    }

protected:
    // Direction is ignored, so there is one stereo audio bus in each direction and no event bus.
    TBuses BusTable(MediaType type, BusDirection) override {
        static const TBusEntry stereo[] = {{"Stereo", 2, 0, true}};
        return type == kAudio ? TBuses{stereo, 1} : TBuses{nullptr, 0};
    }
    // The copy runs only when an input and an output bus both exist; otherwise the outputs are
    // left as the host passed them.
    void Render(ProcessData& data) override {
        MisbehaveAt("process");
        for (int c = 0; c < 2 && data.numInputs > 0 && data.numOutputs > 0; ++c)
            std::memcpy(data.outputs[0].channelBuffers32[c], data.inputs[0].channelBuffers32[c],
                        size_t(data.numSamples) * sizeof(float));
        // The meter goes to the controller from the bridge's idle.
        int32_t index = 0;
        // addParameterData returns the queue's slot through index, and addPoint reuses that
        // variable. Without outputParameterChanges, no meter value is sent for that block.
        if (data.outputParameterChanges)
            if (IParamValueQueue* queue = data.outputParameterChanges->addParameterData(kMeterId, index))
                queue->addPoint(0, kMeterValue, index);
    }
};

// ParamTableCount must match the two entries here.
const TParamEntry kParams[] = {
    {kLevelId, "Level", "", 0.5, 0, 1},
    {kMeterId, "Meter", "", 0.0, 0, 0},
};

// A single root unit holds one list of two programs.
class TFaultController : public TTestController<IUnitInfo> {
public:
    int32_t SIDECAR_VST3_CALL getUnitCount() override { return 1; }
    tresult SIDECAR_VST3_CALL getUnitInfo(int32_t index, UnitInfo& info) override {
        if (index != 0) return kInvalidArgument;
        // The memset leaves info.id at 0, which matches getSelectedUnit and getUnitByBus.
        std::memset(&info, 0, sizeof info);
        info.parentUnitId = -1;
        CopyText16(info.name, 128, "Root");
        info.programListId = kProgramList;
        return kResultOk;
    }
    int32_t SIDECAR_VST3_CALL getProgramListCount() override { return 1; }
    tresult SIDECAR_VST3_CALL getProgramListInfo(int32_t index, ProgramListInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.id = kProgramList;
        CopyText16(info.name, 128, "Programs");
        info.programCount = kProgramCount;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getProgramName(ProgramListID listId, int32_t index, String128 name) override {
        if (listId != kProgramList || index < 0 || index >= kProgramCount) return kInvalidArgument;
        // The range is checked above, so any index other than 0 here means 1.
        CopyText16(name, 128, index == 0 ? "First" : "Second");
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getProgramInfo(ProgramListID, int32_t, const char*, String128) override {
        return kResultFalse;
    }
    tresult SIDECAR_VST3_CALL hasProgramPitchNames(ProgramListID, int32_t) override { return kResultFalse; }
    tresult SIDECAR_VST3_CALL getProgramPitchName(ProgramListID, int32_t, int16_t, String128) override {
        return kResultFalse;
    }
    UnitID SIDECAR_VST3_CALL getSelectedUnit() override { return 0; }
    tresult SIDECAR_VST3_CALL selectUnit(UnitID) override { return kResultOk; }
    // Every bus of every type maps to the root unit 0.
    tresult SIDECAR_VST3_CALL getUnitByBus(MediaType, BusDirection, int32_t, int32_t,
                                           UnitID& unitId) override {
        unitId = 0;
        return kResultOk;
    }
    // The stream is never read; after MisbehaveAt returns, the call is reported as accepted.
    tresult SIDECAR_VST3_CALL setUnitProgramData(int32_t, int32_t, IBStream*) override {
        MisbehaveAt("program");
        return kResultOk;
    }
    IPlugView* SIDECAR_VST3_CALL createView(FIDString name) override {
        // Only the "editor" view exists. The lambda captures nothing, so it converts to the
        // function pointer that the view calls in attached before it creates its window.
        return name && std::strcmp(name, "editor") == 0 ? CreateGainView([] { MisbehaveAt("editor"); })
                                                        : nullptr;
    }

protected:
    const TParamEntry* ParamTable() override { return kParams; }
    int ParamTableCount() override { return 2; }
    // A change to Level reaches the "param" point and a change to Meter reaches the "idle" point;
    // the value itself is not used.
    void ParamChanged(ParamID id, ParamValue) override {
        if (id == kLevelId) MisbehaveAt("param");
        if (id == kMeterId) MisbehaveAt("idle");
    }
};

} // namespace

SIDECAR_VST3_MODULE("Sidecar Test Modules",
                    {kComponentCid, kVstAudioEffectClass, "Sidecar VST3 Fault Matrix", "Fx",
                     &CreateObject<TFaultComponent>},
                    {kControllerCid, kControllerClass, "Sidecar VST3 Fault Matrix Controller", "",
                     &CreateObject<TFaultController>})

SIDECAR_VST3_EXPORT bool SIDECAR_VST3_CALL InitDll() {
    // The setting must be read before the first MisbehaveAt, or the "entry" point would not see
    // it.
    ReadFaultSetting();
    MisbehaveAt("entry");
    return true;
}

SIDECAR_VST3_EXPORT bool SIDECAR_VST3_CALL ExitDll() {
    // Nothing is released here.
    return true;
}
