// Sidecar VST3 Gain: an effect whose component and controller are separate classes.
//   out[c][n] = 2 x gain x in[c][n] on the main bus (c = 0, 1); gain is parameter 100 (normalised),
//   and a queued point changes it from its sample offset on. The side-chain input is ignored.
// Latency 16 samples. The component's state is 'SGst' + gain (double); the controller's 'SGct' +
// the bend value. Component and controller connect and the component tells the controller its gain
// in a message made through the host. One program list (ID 1) of three programs whose data is a
// component state; MIDI controller 7 maps to the gain, pitch bend to "Bend" (9). Setting "Nudge"
// (12) makes a thread of the controller's own report an edit of the gain to 0.75; switching
// "Bypass" (42) asks the host to read the values and the latency again. The controller's "editor"
// view is gainview.cpp's.
#include <windows.h>

#include <new>

#include "testplugins/vst3/gainview.h"
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;

namespace {

constexpr TIid kComponentCid = MakeIid(0x5C1DECA0, 0x0001, 0x4000, 0x80000000, 0x00000001);
// The two class ids differ only in their last field; the component names the controller through
// controllerCid_.
constexpr TIid kControllerCid = MakeIid(0x5C1DECA0, 0x0001, 0x4000, 0x80000000, 0x00000002);
constexpr int32_t kComponentMagic = 0x74734753;  // 'SGst'
constexpr int32_t kControllerMagic = 0x74634753; // 'SGct'
// The ids are not contiguous. The controller's values_[0] and values_[1] hold gain and bend,
// following the first two rows of kParams.
constexpr ParamID kGainId = 100, kBendId = 9, kBypassId = 42, kNudgeId = 12;
constexpr ProgramListID kProgramList = 1;
// Indexed like kProgramNames; getProgramData writes these as component states, so program 2 (gain
// 1.0) outputs twice its input.
constexpr double kProgramGains[] = {0.25, 0.5, 1.0};
constexpr const char* kProgramNames[] = {"Quiet", "Unity", "Loud"};

class TGainComponent : public TTestComponent<IConnectionPoint, IProgramListData> {
public:
    // Fills fields the base class holds: the controller's class id, that a controller exists, and
    // a latency of 16 samples.
    TGainComponent() {
        controllerCid_ = kControllerCid;
        hasController_ = true;
        latency_ = 16;
    }

    // The state is the magic followed by the gain as a raw double; any failed write gives
    // kResultFalse.
    tresult SIDECAR_VST3_CALL getState(IBStream* state) override {
        return WriteValue(state, kComponentMagic) && WriteValue(state, gain_) ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL setState(IBStream* state) override {
        int32_t magic = 0;
        double gain = 0;
        // gain_ changes only after both reads succeed, so a short or foreign stream leaves the
        // current gain untouched.
        if (!ReadValue(state, magic) || magic != kComponentMagic || !ReadValue(state, gain))
            return kResultFalse;
        gain_ = gain;
        return kResultOk;
    }

    tresult SIDECAR_VST3_CALL connect(IConnectionPoint* other) override {
        if (!other) return kInvalidArgument;
        // Both component and controller increment Connects, so a connection made in both
        // directions counts twice.
        ++Probe().Connects;
        // The reference is held until disconnect or terminate releases it.
        other->addRef();
        peer_ = other;
        // Sent at once, so the controller learns the current gain as soon as they connect.
        SendGain();
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL disconnect(IConnectionPoint*) override {
        if (peer_) peer_->release();
        peer_ = nullptr;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL notify(IMessage*) override {
        ++Probe().MessagesReceived;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL terminate() override {
        // Drops the peer reference before the base class tears down, so it is not held past
        // terminate.
        disconnect(nullptr);
        return TTestComponent::terminate();
    }

    tresult SIDECAR_VST3_CALL programDataSupported(ProgramListID listId) override {
        return listId == kProgramList ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL getProgramData(ProgramListID listId, int32_t index, IBStream* data) override {
        // Only indices 0 to 2 of list 1 exist; anything else is kInvalidArgument, not
        // kResultFalse.
        if (listId != kProgramList || index < 0 || index > 2) return kInvalidArgument;
        return WriteValue(data, kComponentMagic) && WriteValue(data, kProgramGains[index]) ? kResultOk
                                                                                           : kResultFalse;
    }
    // Programs are read-only: writing program data always fails.
    tresult SIDECAR_VST3_CALL setProgramData(ProgramListID, int32_t, IBStream*) override {
        return kResultFalse;
    }

protected:
    TBuses BusTable(MediaType type, BusDirection dir) override {
        // Input 0 is the stereo main bus that Render reads; input 1 has one channel and is never
        // read.
        static const TBusEntry inputs[] = {{"Main In", 2, 0, true}, {"Side Chain", 1, 1, false}};
        static const TBusEntry outputs[] = {{"Main Out", 2, 0, true}};
        // No event buses in either direction.
        if (type != kAudio) return {nullptr, 0};
        return dir == kInput ? TBuses{inputs, 2} : TBuses{outputs, 1};
    }

    void Render(ProcessData& data) override {
        IParamValueQueue* gainQueue = nullptr;
        // If several queues carry the gain id, the last one found is used.
        if (IParameterChanges* changes = data.inputParameterChanges)
            for (int32_t i = 0; i < changes->getParameterCount(); ++i)
                if (IParamValueQueue* queue = changes->getParameterData(i))
                    if (queue->getParameterId() == kGainId) gainQueue = queue;
        int32_t nextPoint = 0;
        for (int32_t n = 0; n < data.numSamples; ++n) {
            int32_t offset;
            double value;
            // Applies, in order, every point at or before this sample. A point at offset 64 with
            // value 0.25 makes samples from 64 on use gain 0.25, so they come out at half the
            // input.
            while (gainQueue && gainQueue->getPoint(nextPoint, offset, value) == kResultOk && offset <= n) {
                gain_ = value;
                ++nextPoint;
            }
            for (int c = 0; c < 2; ++c) {
                // Without an input bus the output is silence instead of a read from absent
                // buffers.
                float in = data.numInputs > 0 ? data.inputs[0].channelBuffers32[c][n] : 0.0f;
                data.outputs[0].channelBuffers32[c][n] = float(2.0 * gain_ * in);
            }
        }
        // Points at or beyond the block's end (all of them in a block of no samples) hold from here on.
        int32_t offset;
        double value;
        while (gainQueue && gainQueue->getPoint(nextPoint++, offset, value) == kResultOk)
            gain_ = value;
    }

private:
    void SendGain() {
        // Needs the host application to create the message and a peer to receive it; without
        // either, nothing is sent.
        if (!hostApp_ || !peer_) return;
        void* made = nullptr;
        TUID iid;
        // Class and interface are both IID_IMessage, copied into the TUID form that createInstance
        // takes.
        std::memcpy(iid, IID_IMessage.Bytes, 16);
        if (hostApp_->createInstance(iid, iid, &made) != kResultOk || !made) return;
        auto* message = static_cast<IMessage*>(made);
        message->setMessageID("Gain");
        message->getAttributes()->setFloat("value", gain_);
        // The message is released right after notify, so a peer that keeps it must take its own
        // reference.
        peer_->notify(message);
        message->release();
    }

    // Starts at 0.5, the same as the Gain row's default in kParams.
    double gain_ = 0.5;
    IConnectionPoint* peer_ = nullptr;
};

const TParamEntry kParams[] = {
    {kGainId, "Gain", "x", 0.5, 0, 1},
    {kBendId, "Bend", "", 0.5, 0, 1},
    {kBypassId, "Bypass", "", 0.0, 1, 1 | (1 << 16)},
    {kNudgeId, "Nudge", "", 0.0, 1, 1},
};

class TGainController : public TTestController<IConnectionPoint, IUnitInfo, IMidiMapping> {
public:
    // Takes only the gain from the component's state, into values_[0]; the bend keeps its value.
    tresult SIDECAR_VST3_CALL setComponentState(IBStream* state) override {
        ++Probe().SetComponentState;
        int32_t magic = 0;
        double gain = 0;
        if (!ReadValue(state, magic) || magic != kComponentMagic || !ReadValue(state, gain))
            return kResultFalse;
        values_[0] = gain;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getState(IBStream* state) override {
        // The controller's own state carries only the bend, values_[1].
        return WriteValue(state, kControllerMagic) && WriteValue(state, values_[1]) ? kResultOk
                                                                                    : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL setState(IBStream* state) override {
        int32_t magic = 0;
        double bend = 0;
        if (!ReadValue(state, magic) || magic != kControllerMagic || !ReadValue(state, bend))
            return kResultFalse;
        values_[1] = bend;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getParamStringByValue(ParamID id, ParamValue value, String128 string) override {
        if (id == kBypassId) {
            CopyText16(string, 128, value >= 0.5 ? "On" : "Off");
            return kResultOk;
        }
        // The gain's text is formatted from twice the normalised value, matching the doubling in
        // Render, so 0.5 reads as 1.
        return TTestController::getParamStringByValue(id, id == kGainId ? 2.0 * value : value, string);
    }

    IPlugView* SIDECAR_VST3_CALL createView(FIDString name) override {
        // Only the view named "editor" exists; a null or any other name gives no view.
        return name && std::strcmp(name, "editor") == 0 ? CreateGainView() : nullptr;
    }

    tresult SIDECAR_VST3_CALL connect(IConnectionPoint* other) override {
        ++Probe().Connects;
        // Counts the connection but keeps no peer, so the controller only receives messages and
        // never sends any.
        return other ? kResultOk : kInvalidArgument;
    }
    tresult SIDECAR_VST3_CALL disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL notify(IMessage* message) override {
        if (!message) return kInvalidArgument;
        double gain = 0;
        // Only a "Gain" message carrying a float "value" is counted; any other message is still
        // answered kResultOk.
        if (std::strcmp(message->getMessageID(), "Gain") == 0 &&
            message->getAttributes()->getFloat("value", gain) == kResultOk)
            ++Probe().MessagesReceived;
        return kResultOk;
    }

    int32_t SIDECAR_VST3_CALL getUnitCount() override { return 1; }
    tresult SIDECAR_VST3_CALL getUnitInfo(int32_t index, UnitInfo& info) override {
        if (index != 0) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        // A parent of -1 marks the root unit, which carries the one program list.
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
        CopyText16(info.name, 128, "Presets");
        info.programCount = 3;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getProgramName(ProgramListID listId, int32_t index, String128 name) override {
        if (listId != kProgramList || index < 0 || index > 2) return kInvalidArgument;
        CopyText16(name, 128, kProgramNames[index]);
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
    tresult SIDECAR_VST3_CALL getUnitByBus(MediaType, BusDirection, int32_t, int32_t,
                                           UnitID& unitId) override {
        // Every bus, in any direction, belongs to the root unit 0.
        unitId = 0;
        return kResultOk;
    }
    // The program's data is a component state: the gain reaches the processor as an edit.
    tresult SIDECAR_VST3_CALL setUnitProgramData(int32_t listId, int32_t, IBStream* data) override {
        int32_t magic = 0;
        double gain = 0;
        if (listId != kProgramList || !ReadValue(data, magic) || magic != kComponentMagic ||
            !ReadValue(data, gain))
            return kResultFalse;
        // The gain read from the program goes out as an edit of parameter 100, so it reaches the
        // component through the host and not through setState.
        EditFromPlugin(kGainId, gain);
        return kResultOk;
    }

    tresult SIDECAR_VST3_CALL getMidiControllerAssignment(int32_t, int16_t, int16_t number,
                                                          ParamID& id) override {
        // On any bus and channel, controller 7 maps to the gain and pitch bend to Bend; every
        // other controller has no mapping.
        if (number == 7)
            id = kGainId;
        else if (number == kPitchBend)
            id = kBendId;
        else
            return kResultFalse;
        return kResultOk;
    }

protected:
    const TParamEntry* ParamTable() override { return kParams; }
    int ParamTableCount() override { return 4; }
    void ParamChanged(ParamID id, ParamValue value) override {
        // Any change to Bypass, whatever its value, asks the host to restart for latency and
        // values.
        if (id == kBypassId && handler_) handler_->restartComponent(kLatencyChanged | kParamValuesChanged);
        // Nudge acts only on values of 0.5 or more and only when a handler is set.
        if (id != kNudgeId || value < 0.5 || !handler_) return;
        // The thread holds the controller, the handler and the module until it is done: the host
        // may release the plug-in meanwhile.
        HMODULE self = nullptr;
        // Takes a reference on the module that contains kParams, so the DLL stays loaded while the
        // thread runs.
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&kParams),
                                &self))
            return;
        auto* job = new (std::nothrow) TNudge{this, handler_};
        if (!job) {
            FreeLibrary(self);
            return;
        }
        // These two references are the ones Finish gives back.
        addRef();
        handler_->addRef();
        HANDLE thread = CreateThread(nullptr, 0, &TGainController::Nudge, job, 0, nullptr);
        if (thread) {
            CloseHandle(thread);
        } else {
            // Without a thread, the job's references and the module reference are returned here.
            Finish(job);
            FreeLibrary(self);
        }
    }

private:
    struct TNudge {
        TGainController* Controller;
        IComponentHandler* Handler;
    };
    // The handler is released first; the controller's release may drop its last reference, after
    // which job is deleted and not used again.
    static void Finish(TNudge* job) {
        job->Handler->release();
        job->Controller->release();
        delete job;
    }
    static DWORD WINAPI Nudge(void* parameter) {
        auto* job = static_cast<TNudge*>(parameter);
        // Runs on the new thread, possibly after the host has already dropped its own references.
        job->Controller->EditFromPlugin(kGainId, 0.75, job->Handler);
        Finish(job);
        HMODULE self = nullptr;
        // Gets the handle without adding a count, so FreeLibraryAndExitThread drops the count
        // taken in ParamChanged and exits without returning into the module's code.
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&kParams), &self);
        FreeLibraryAndExitThread(self, 0);
    }
};

} // namespace

// Two classes are registered, the audio effect component (subcategory Fx|Dynamics) and its
// controller, each made by CreateObject of its own type.
SIDECAR_VST3_MODULE("Sidecar Test Modules",
                    {kComponentCid, kVstAudioEffectClass, "Sidecar VST3 Gain", "Fx|Dynamics",
                     &CreateObject<TGainComponent>},
                    {kControllerCid, kControllerClass, "Sidecar VST3 Gain Controller", "",
                     &CreateObject<TGainController>})

SIDECAR_VST3_EXPORT bool SIDECAR_VST3_CALL InitDll() {
    // Each load is counted in Probe().InitDll, and ExitDll counts each unload the same way.
    ++Probe().InitDll;
    return true;
}

SIDECAR_VST3_EXPORT bool SIDECAR_VST3_CALL ExitDll() {
    ++Probe().ExitDll;
    return true;
}
