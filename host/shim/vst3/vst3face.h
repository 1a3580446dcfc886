#pragma once
// The VST 3 face of a wrapped plug-in: one object that is the host's component, audio processor
// and edit controller at once (so no connection between two halves is needed), on top of the
// shim's core (core/shimplugin.h), which it drives through the core's VST 2 calling convention
// and answers as the core's host. VST 2 parameter index = VST 3 parameter id; the face adds a
// bypass parameter, a program-change parameter and, for a plug-in that takes MIDI, hidden
// parameters that the host maps MIDI controllers, channel pressure and pitch bend to.
//
// Threads: process runs on the host's audio thread and never takes the core's control lock (the
// core's audio path does not); everything else comes from the host's other threads.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/shim/core/shimplugin.h"
#include "host/shim/core/sidefile.h"
#include "vst3/vst3abi.h"

namespace sidecar::shim {

using namespace sidecar::vst3;

class TVst3FaceView;

// Parameter ids of the face's own parameters, above any VST 2 index the core can have.
constexpr ParamID kBypassParamId = 0x7FFFFF00;
constexpr ParamID kProgramParamId = 0x7FFFFF01;
constexpr ParamID kFirstMidiParamId = 0x7FF00000; // + channel * kMidiParamsPerChannel + controller
constexpr int32_t kMidiParamsPerChannel = 130;    // 128 controllers, channel pressure, pitch bend
constexpr int32_t kMidiChannels = 16;

// The component and the controller each have a getState and a setState of the same signature:
// these parts give each its own name, so that one object can answer both.
class TComponentPart : public IComponent {
public:
    tresult SIDECAR_VST3_CALL setState(IBStream* state) override { return SetComponentState(state); }
    tresult SIDECAR_VST3_CALL getState(IBStream* state) override { return GetComponentState(state); }
    virtual tresult SetComponentState(IBStream* state) = 0;
    virtual tresult GetComponentState(IBStream* state) = 0;
};

class TControllerPart : public IEditController {
public:
    tresult SIDECAR_VST3_CALL setState(IBStream* state) override { return SetControllerState(state); }
    tresult SIDECAR_VST3_CALL getState(IBStream* state) override { return GetControllerState(state); }
    virtual tresult SetControllerState(IBStream* state) = 0;
    virtual tresult GetControllerState(IBStream* state) = 0;
};

class TVst3Face : public TComponentPart,
                  public IAudioProcessor,
                  public TControllerPart,
                  public IMidiMapping,
                  public IUnitInfo {
public:
    // wrappedPath: the module file the host loaded (the side file and the log are named after it).
    TVst3Face(std::string wrappedPath, const TSideFile& side);
    virtual ~TVst3Face();

    // FUnknown
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    uint32_t SIDECAR_VST3_CALL addRef() override;
    uint32_t SIDECAR_VST3_CALL release() override;

    // IPluginBase (both the component's and the controller's)
    tresult SIDECAR_VST3_CALL initialize(FUnknown* context) override;
    tresult SIDECAR_VST3_CALL terminate() override;

    // IComponent
    tresult SIDECAR_VST3_CALL getControllerClassId(TUID classId) override;
    tresult SIDECAR_VST3_CALL setIoMode(int32_t mode) override;
    int32_t SIDECAR_VST3_CALL getBusCount(MediaType type, BusDirection dir) override;
    tresult SIDECAR_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32_t index,
                                         BusInfo& bus) override;
    tresult SIDECAR_VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult SIDECAR_VST3_CALL activateBus(MediaType type, BusDirection dir, int32_t index,
                                          TBool state) override;
    tresult SIDECAR_VST3_CALL setActive(TBool state) override;
    // The component's state (vst3facestate.cpp); the controller keeps nothing of its own.
    tresult SetComponentState(IBStream* state) override;
    tresult GetComponentState(IBStream* state) override;
    tresult SetControllerState(IBStream*) override { return kResultOk; }
    tresult GetControllerState(IBStream*) override { return kResultOk; }

    // IAudioProcessor (vst3faceprocess.cpp)
    tresult SIDECAR_VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32_t numIns,
                                                 SpeakerArrangement* outputs, int32_t numOuts) override;
    tresult SIDECAR_VST3_CALL getBusArrangement(BusDirection dir, int32_t index,
                                                SpeakerArrangement& arr) override;
    tresult SIDECAR_VST3_CALL canProcessSampleSize(int32_t symbolicSampleSize) override;
    uint32_t SIDECAR_VST3_CALL getLatencySamples() override;
    tresult SIDECAR_VST3_CALL setupProcessing(ProcessSetup& setup) override;
    tresult SIDECAR_VST3_CALL setProcessing(TBool state) override;
    tresult SIDECAR_VST3_CALL process(ProcessData& data) override;
    uint32_t SIDECAR_VST3_CALL getTailSamples() override;

    // IEditController
    tresult SIDECAR_VST3_CALL setComponentState(IBStream* state) override;
    int32_t SIDECAR_VST3_CALL getParameterCount() override;
    tresult SIDECAR_VST3_CALL getParameterInfo(int32_t paramIndex, ParameterInfo& info) override;
    tresult SIDECAR_VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                                    String128 string) override;
    tresult SIDECAR_VST3_CALL getParamValueByString(ParamID id, TChar* string,
                                                    ParamValue& valueNormalized) override;
    ParamValue SIDECAR_VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue SIDECAR_VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue SIDECAR_VST3_CALL getParamNormalized(ParamID id) override;
    tresult SIDECAR_VST3_CALL setParamNormalized(ParamID id, ParamValue value) override;
    tresult SIDECAR_VST3_CALL setComponentHandler(IComponentHandler* handler) override;
    IPlugView* SIDECAR_VST3_CALL createView(FIDString name) override;

    // IMidiMapping
    tresult SIDECAR_VST3_CALL getMidiControllerAssignment(int32_t busIndex, int16_t channel,
                                                          int16_t midiControllerNumber, ParamID& id) override;

    // IUnitInfo: one unit with the plug-in's programs as its program list.
    int32_t SIDECAR_VST3_CALL getUnitCount() override;
    tresult SIDECAR_VST3_CALL getUnitInfo(int32_t unitIndex, UnitInfo& info) override;
    int32_t SIDECAR_VST3_CALL getProgramListCount() override;
    tresult SIDECAR_VST3_CALL getProgramListInfo(int32_t listIndex, ProgramListInfo& info) override;
    tresult SIDECAR_VST3_CALL getProgramName(ProgramListID listId, int32_t programIndex,
                                             String128 name) override;
    tresult SIDECAR_VST3_CALL getProgramInfo(ProgramListID listId, int32_t programIndex,
                                             const char* attributeId, String128 attributeValue) override;
    tresult SIDECAR_VST3_CALL hasProgramPitchNames(ProgramListID listId, int32_t programIndex) override;
    tresult SIDECAR_VST3_CALL getProgramPitchName(ProgramListID listId, int32_t programIndex,
                                                  int16_t midiPitch, String128 name) override;
    UnitID SIDECAR_VST3_CALL getSelectedUnit() override;
    tresult SIDECAR_VST3_CALL selectUnit(UnitID unitId) override;
    tresult SIDECAR_VST3_CALL getUnitByBus(MediaType type, BusDirection dir, int32_t busIndex,
                                           int32_t channel, UnitID& unitId) override;
    tresult SIDECAR_VST3_CALL setUnitProgramData(int32_t listOrUnitId, int32_t programIndex,
                                                 IBStream* data) override;

    // What the core asks of its host (vst3face.cpp).
    vst2::VstIntPtr FromCore(int32_t opcode, int32_t index, vst2::VstIntPtr value, void* ptr, float opt);

    // The editor view's way in (vst3faceview.cpp).
    vst2::VstIntPtr CoreDispatch(int32_t opcode, int32_t index = 0, vst2::VstIntPtr value = 0,
                                 void* ptr = nullptr, float opt = 0.0f);
    void ViewClosed(TVst3FaceView* view);

private:
    // One bus of audio: channels of the core, in order.
    struct TBus {
        int32_t First = 0;
        int32_t Channels = 0;
        std::string Name;
        bool Active = true;
    };
    void LearnBuses();
    static SpeakerArrangement ArrangementOf(int32_t channels);
    vst2::AEffect* Effect() const { return core_ ? core_->Effect() : nullptr; }
    bool TakesMidi() const { return takesMidi_; }
    bool SendsMidi() const { return sendsMidi_; }
    int32_t CoreParams() const;
    int32_t CorePrograms() const;
    std::string CoreText(int32_t opcode, int32_t index);
    void Restart(int32_t flags);

    // Audio (vst3faceprocess.cpp).
    void SizeBuffers(int32_t frames);
    void MapBuffers(ProcessData& data);
    void ReadTime(const ProcessContext* context);
    void ReadEvents(IEventList* events);
    void ReadParameterChanges(IParameterChanges* changes);
    void RenderParts(ProcessData& data);
    void PassThrough(ProcessData& data);
    void WriteOutputEvents(const vst2::VstEvents* events);
    void WriteOutputParameter(int32_t index, float value);

    std::atomic<uint32_t> refs_{1};
    const std::string wrappedPath_;
    TSideFile side_;
    std::unique_ptr<TShimPlugin> core_;
    IComponentHandler* handler_ = nullptr;
    FUnknown* hostContext_ = nullptr;
    TVst3FaceView* view_ = nullptr;

    std::vector<TBus> inputBuses_, outputBuses_;
    bool takesMidi_ = false, sendsMidi_ = false;
    int32_t ownBypass_ = -1; // the plug-in's own bypass parameter, if it has one
    int32_t knownInputs_ = 0, knownOutputs_ = 0, knownLatency_ = 0;
    std::vector<float> defaults_; // the plug-in's values right after its load

    ProcessSetup setup_{kRealtime, kSample32, 512, 44100.0};
    bool active_ = false;
    std::atomic<bool> bypass_{false};
    std::atomic<DWORD> audioThread_{0};

    // Audio thread: buffers sized once per setup, the block's events and changes, the time.
    int32_t bufferFrames_ = 0;
    std::vector<float> silence_, sink_;
    std::vector<float*> inputs_, outputs_, partInputs_, partOutputs_;
    struct TChange {
        int32_t Offset;
        int32_t Index;
        float Value;
    };
    std::vector<TChange> changes_; // capacity kMaxChanges, kept
    int32_t changeCount_ = 0;
    std::vector<vst2::VstMidiEvent> midi_;     // capacity kMaxMidi, kept: the block's, at its frames
    std::vector<vst2::VstMidiEvent> partMidi_; // capacity kMaxMidi, kept: one part's, at the part's
    int32_t midiCount_ = 0;
    std::vector<uint8_t> midiList_; // VstEvents with kMaxMidi pointers
    vst2::VstTimeInfo time_{};
    int32_t partStart_ = 0;
    int64_t nextPosition_ = -1; // where the transport goes on if it does not jump
    bool wasPlaying_ = false;
    IEventList* outputEvents_ = nullptr;
    IParameterChanges* outputChanges_ = nullptr;
    static constexpr int32_t kMaxChanges = 4096;
    static constexpr int32_t kMaxMidi = 2048;
};

} // namespace sidecar::shim
