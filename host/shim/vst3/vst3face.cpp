// The face's identity as a component and a controller: its buses from the plug-in's pins, its
// parameters from the plug-in's, its program list, its MIDI mapping, and what the core asks of
// its host, turned into the VST 3 host's calls.
#include "host/shim/vst3/vst3face.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/shim/vst3/vst3identity.h"
#include "host/shim/vst3/vst3text.h"
#include "host/shim/vst3/vst3view.h"

namespace sidecar::shim {

using namespace sidecar::vst2;

namespace {

// The face the core being made belongs to: its first calls come before the face can tell the
// core's AEffect apart.
thread_local TVst3Face* tConstructing = nullptr;

VstIntPtr __cdecl CoreCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                               float opt) {
    auto* face = effect && effect->user ? static_cast<TVst3Face*>(effect->user) : tConstructing;
    if (!face) return opcode == audioMasterVersion ? 2400 : 0;
    try {
        return face->FromCore(opcode, index, value, ptr, opt);
    } catch (...) {
        return 0;
    }
}

} // namespace

TVst3Face::TVst3Face(std::string wrappedPath, const TSideFile& side)
    : wrappedPath_(std::move(wrappedPath)), side_(side) {
    changes_.resize(kMaxChanges);
    midi_.resize(kMaxMidi);
    partMidi_.resize(kMaxMidi);
    midiList_.resize(offsetof(VstEvents, events) + sizeof(VstEvent*) * kMaxMidi);
}

TVst3Face::~TVst3Face() {
    terminate();
}

tresult TVst3Face::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (SameIid(iid, IID_FUnknown) || SameIid(iid, IID_IPluginBase) || SameIid(iid, IID_IComponent))
        *obj = static_cast<IComponent*>(static_cast<TComponentPart*>(this));
    else if (SameIid(iid, IID_IAudioProcessor))
        *obj = static_cast<IAudioProcessor*>(this);
    else if (SameIid(iid, IID_IEditController))
        *obj = static_cast<IEditController*>(static_cast<TControllerPart*>(this));
    else if (SameIid(iid, IID_IMidiMapping) && takesMidi_)
        *obj = static_cast<IMidiMapping*>(this);
    else if (SameIid(iid, IID_IUnitInfo))
        *obj = static_cast<IUnitInfo*>(this);
    if (!*obj) return kNoInterface;
    addRef();
    return kResultOk;
}

uint32_t TVst3Face::addRef() {
    return ++refs_;
}

uint32_t TVst3Face::release() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

tresult TVst3Face::initialize(FUnknown* context) {
    if (core_) return kResultOk; // the controller's initialize after the component's: one object
    hostContext_ = context;
    try {
        tConstructing = this;
        core_ = std::make_unique<TShimPlugin>(CoreCallback, wrappedPath_);
        tConstructing = nullptr;
    } catch (...) {
        tConstructing = nullptr;
        return kInternalError;
    }
    AEffect* effect = Effect();
    effect->user = this;
    CoreDispatch(effOpen);
    CoreDispatch(effSetSampleRate, 0, 0, nullptr, float(setup_.sampleRate));
    CoreDispatch(effSetBlockSize, 0, setup_.maxSamplesPerBlock);
    takesMidi_ = CoreDispatch(effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent")) > 0 ||
                 (effect->flags & effFlagsIsSynth) != 0;
    sendsMidi_ = CoreDispatch(effCanDo, 0, 0, const_cast<char*>("sendVstMidiEvent")) > 0;
    LearnBuses();
    knownLatency_ = effect->initialDelay;
    // A VST 3 plug-in's own bypass comes through the channel as a parameter like any other, known
    // by its name; the host gets it as the bypass, and the face adds none of its own.
    ownBypass_ = -1;
    if (side_.PluginType == kTypeVst3)
        for (int32_t i = 0; i < CoreParams() && ownBypass_ < 0; ++i)
            if (lstrcmpiA(CoreText(effGetParamName, i).c_str(), "Bypass") == 0) ownBypass_ = i;
    defaults_.clear();
    for (int32_t i = 0; i < CoreParams(); ++i)
        defaults_.push_back(core_->GetParameter(i));
    // A core that could not start its plug-in still answers (silence); the host keeps running.
    return kResultOk;
}

tresult TVst3Face::terminate() {
    if (view_) {
        view_->removed();
        view_->FaceGone();
        view_ = nullptr;
    }
    if (core_) {
        if (active_) setActive(0);
        core_->Dispatch(effClose, 0, 0, nullptr, 0.0f);
        core_.reset();
    }
    if (handler_) handler_->release();
    handler_ = nullptr;
    hostContext_ = nullptr;
    return kResultOk;
}

VstIntPtr TVst3Face::CoreDispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    return core_ ? core_->Dispatch(opcode, index, value, ptr, opt) : 0;
}

int32_t TVst3Face::CoreParams() const {
    AEffect* effect = Effect();
    return effect ? std::clamp(effect->numParams, 0, kMaxParams) : 0;
}

int32_t TVst3Face::CorePrograms() const {
    AEffect* effect = Effect();
    return effect ? std::max(effect->numPrograms, 0) : 0;
}

std::string TVst3Face::CoreText(int32_t opcode, int32_t index) {
    char text[512] = {};
    CoreDispatch(opcode, index, 0, text, 0.0f);
    text[sizeof text - 1] = 0;
    return text;
}

void TVst3Face::Restart(int32_t flags) {
    if (handler_) handler_->restartComponent(flags);
}

// --- Buses ----------------------------------------------------------------------------------

// Channels in the order of the plug-in's pins: the first pin is the main bus, every further one an
// auxiliary bus. A pin is the run of channels with the same name (a stereo pin's two channels).
void TVst3Face::LearnBuses() {
    AEffect* effect = Effect();
    for (bool input : {true, false}) {
        std::vector<TBus>& buses = input ? inputBuses_ : outputBuses_;
        buses.clear();
        const int32_t channels = input ? effect->numInputs : effect->numOutputs;
        for (int32_t c = 0; c < channels;) {
            VstPinProperties props{};
            std::string name;
            int32_t width = 1;
            if (CoreDispatch(input ? effGetInputProperties : effGetOutputProperties, c, 0, &props) > 0) {
                props.label[sizeof props.label - 1] = 0;
                name = props.label;
                if ((props.flags & kVstPinIsStereo) && c + 1 < channels) width = 2;
            }
            if (width == 1 && buses.size() == 0 && channels >= 2 && name.empty()) width = 2;
            TBus bus;
            bus.First = c;
            bus.Channels = width;
            bus.Name = !name.empty() ? name : buses.empty() ? (input ? "Input" : "Output") : "Aux";
            buses.push_back(bus);
            c += width;
        }
    }
    knownInputs_ = effect->numInputs;
    knownOutputs_ = effect->numOutputs;
}

SpeakerArrangement TVst3Face::ArrangementOf(int32_t channels) {
    if (channels == 1) return kSpeakerM;
    if (channels >= 64) return ~SpeakerArrangement(0);
    return (SpeakerArrangement(1) << channels) - 1;
}

tresult TVst3Face::getControllerClassId(TUID classId) {
    // One object: no separate controller class.
    if (classId) std::memset(classId, 0, 16);
    return kResultFalse;
}

tresult TVst3Face::setIoMode(int32_t) {
    return kResultOk;
}

int32_t TVst3Face::getBusCount(MediaType type, BusDirection dir) {
    if (type == kAudio) return int32_t((dir == kInput ? inputBuses_ : outputBuses_).size());
    if (type == kEvent) return (dir == kInput ? takesMidi_ : sendsMidi_) ? 1 : 0;
    return 0;
}

tresult TVst3Face::getBusInfo(MediaType type, BusDirection dir, int32_t index, BusInfo& bus) {
    std::memset(&bus, 0, sizeof bus);
    bus.mediaType = type;
    bus.direction = dir;
    bus.flags = kDefaultActive;
    if (type == kAudio) {
        const std::vector<TBus>& buses = dir == kInput ? inputBuses_ : outputBuses_;
        if (index < 0 || size_t(index) >= buses.size()) return kInvalidArgument;
        bus.channelCount = buses[size_t(index)].Channels;
        bus.busType = index == 0 ? kMainBus : kAuxBus;
        CopyText16(bus.name, 128, buses[size_t(index)].Name);
        return kResultOk;
    }
    if (type == kEvent && index == 0 && getBusCount(type, dir) == 1) {
        bus.channelCount = kMidiChannels;
        bus.busType = kMainBus;
        CopyText16(bus.name, 128, dir == kInput ? "MIDI In" : "MIDI Out");
        return kResultOk;
    }
    return kInvalidArgument;
}

tresult TVst3Face::getRoutingInfo(RoutingInfo&, RoutingInfo&) {
    return kNotImplemented;
}

tresult TVst3Face::activateBus(MediaType type, BusDirection dir, int32_t index, TBool state) {
    if (type == kEvent) return index == 0 && getBusCount(type, dir) == 1 ? kResultOk : kInvalidArgument;
    std::vector<TBus>& buses = dir == kInput ? inputBuses_ : outputBuses_;
    if (type != kAudio || index < 0 || size_t(index) >= buses.size()) return kInvalidArgument;
    buses[size_t(index)].Active = state != 0;
    return kResultOk;
}

tresult TVst3Face::setActive(TBool state) {
    if (!core_) return kResultFalse;
    if (state && !active_) {
        CoreDispatch(effSetSampleRate, 0, 0, nullptr, float(setup_.sampleRate));
        CoreDispatch(effSetBlockSize, 0, setup_.maxSamplesPerBlock);
        SizeBuffers(setup_.maxSamplesPerBlock);
        // A restart of a failed bridge happens here, with the state it last had.
        CoreDispatch(effMainsChanged, 0, 1);
        active_ = true;
        AEffect* effect = Effect();
        if (effect->initialDelay != knownLatency_) {
            knownLatency_ = effect->initialDelay;
            Restart(kLatencyChanged);
        }
    } else if (!state && active_) {
        CoreDispatch(effMainsChanged, 0, 0);
        active_ = false;
    }
    return kResultOk;
}

// --- Parameters -----------------------------------------------------------------------------

int32_t TVst3Face::getParameterCount() {
    int32_t count = CoreParams() + (ownBypass_ < 0 ? 1 : 0); // and the face's bypass
    if (CorePrograms() > 1) ++count;
    if (takesMidi_) count += kMidiChannels * kMidiParamsPerChannel;
    return count;
}

tresult TVst3Face::getParameterInfo(int32_t paramIndex, ParameterInfo& info) {
    std::memset(&info, 0, sizeof info);
    const int32_t params = CoreParams();
    if (paramIndex < 0) return kInvalidArgument;
    if (paramIndex < params) {
        info.id = ParamID(paramIndex);
        CopyText16(info.title, 128, CoreText(effGetParamName, paramIndex));
        CopyText16(info.shortTitle, 128, CoreText(effGetParamName, paramIndex));
        CopyText16(info.units, 128, CoreText(effGetParamLabel, paramIndex));
        info.defaultNormalizedValue =
            size_t(paramIndex) < defaults_.size() ? double(defaults_[size_t(paramIndex)]) : 0.0;
        info.flags = CoreDispatch(effCanBeAutomated, paramIndex) ? kCanAutomate : 0;
        if (paramIndex == ownBypass_) {
            info.flags |= kIsBypass;
            info.stepCount = 1;
        }
        return kResultOk;
    }
    paramIndex -= params;
    if (ownBypass_ >= 0) ++paramIndex; // no bypass of the face's own
    if (paramIndex == 0) {
        info.id = kBypassParamId;
        CopyText16(info.title, 128, "Bypass");
        CopyText16(info.shortTitle, 128, "Bypass");
        info.stepCount = 1;
        info.flags = kCanAutomate | kIsBypass;
        return kResultOk;
    }
    --paramIndex;
    if (CorePrograms() > 1) {
        if (paramIndex == 0) {
            info.id = kProgramParamId;
            CopyText16(info.title, 128, "Program");
            CopyText16(info.shortTitle, 128, "Program");
            info.stepCount = CorePrograms() - 1;
            info.flags = kIsProgramChange | kIsList;
            return kResultOk;
        }
        --paramIndex;
    }
    if (takesMidi_ && paramIndex < kMidiChannels * kMidiParamsPerChannel) {
        info.id = kFirstMidiParamId + ParamID(paramIndex);
        const int32_t channel = paramIndex / kMidiParamsPerChannel,
                      controller = paramIndex % kMidiParamsPerChannel;
        char title[64];
        if (controller == kPitchBend)
            std::snprintf(title, sizeof title, "MIDI %d Pitch Bend", channel + 1);
        else if (controller == kAfterTouch)
            std::snprintf(title, sizeof title, "MIDI %d Pressure", channel + 1);
        else
            std::snprintf(title, sizeof title, "MIDI %d CC %d", channel + 1, controller);
        CopyText16(info.title, 128, title);
        CopyText16(info.shortTitle, 128, title);
        info.defaultNormalizedValue = controller == kPitchBend ? 0.5 : 0.0;
        info.flags = kCanAutomate | kIsHidden;
        return kResultOk;
    }
    return kInvalidArgument;
}

tresult TVst3Face::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) {
    std::string text;
    if (id == kBypassParamId) {
        text = valueNormalized >= 0.5 ? "On" : "Off";
    } else if (id == kProgramParamId) {
        int32_t program = int32_t(std::lround(valueNormalized * std::max(CorePrograms() - 1, 0)));
        text = CoreText(effGetProgramNameIndexed, program);
    } else if (int32_t(id) < CoreParams()) {
        // A VST 2 plug-in shows only its current value; another is shown as a number.
        if (std::fabs(double(core_->GetParameter(int32_t(id))) - valueNormalized) < 1e-6) {
            text = CoreText(effGetParamDisplay, int32_t(id)); // the units are the parameter's own field
        } else {
            char number[32];
            std::snprintf(number, sizeof number, "%.3f", valueNormalized);
            text = number;
        }
    } else if (id >= kFirstMidiParamId && id < kFirstMidiParamId + kMidiChannels * kMidiParamsPerChannel) {
        char number[32];
        std::snprintf(number, sizeof number, "%d", int(std::lround(valueNormalized * 127)));
        text = number;
    } else {
        return kInvalidArgument;
    }
    CopyText16(string, 128, text);
    return kResultOk;
}

tresult TVst3Face::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) {
    std::string text = Text8(string, 128);
    double value = 0;
    if (std::sscanf(text.c_str(), "%lf", &value) != 1) return kResultFalse;
    if (id == kBypassParamId) value = value != 0 ? 1 : 0;
    valueNormalized = std::clamp(value, 0.0, 1.0);
    return kResultOk;
}

ParamValue TVst3Face::normalizedParamToPlain(ParamID id, ParamValue valueNormalized) {
    if (id == kProgramParamId) return std::round(valueNormalized * std::max(CorePrograms() - 1, 0));
    return valueNormalized;
}

ParamValue TVst3Face::plainParamToNormalized(ParamID id, ParamValue plainValue) {
    if (id == kProgramParamId) return CorePrograms() > 1 ? plainValue / (CorePrograms() - 1) : 0.0;
    return plainValue;
}

ParamValue TVst3Face::getParamNormalized(ParamID id) {
    if (id == kBypassParamId) return bypass_ ? 1.0 : 0.0;
    if (id == kProgramParamId)
        return CorePrograms() > 1 ? double(CoreDispatch(effGetProgram)) / (CorePrograms() - 1) : 0.0;
    if (int32_t(id) < CoreParams()) return core_->GetParameter(int32_t(id));
    return 0.0;
}

tresult TVst3Face::setParamNormalized(ParamID id, ParamValue value) {
    value = std::clamp(value, 0.0, 1.0);
    if (id == kBypassParamId) {
        bypass_ = value >= 0.5;
        return kResultOk;
    }
    if (id == kProgramParamId) {
        int32_t program = int32_t(std::lround(value * std::max(CorePrograms() - 1, 0)));
        if (program != CoreDispatch(effGetProgram)) CoreDispatch(effSetProgram, 0, program);
        return kResultOk;
    }
    if (int32_t(id) < CoreParams()) {
        // The host's controller and processor are one here: a value the plug-in has is not sent again.
        if (float(value) != core_->GetParameter(int32_t(id))) core_->SetParameter(int32_t(id), float(value));
        return kResultOk;
    }
    return id >= kFirstMidiParamId && id < kFirstMidiParamId + kMidiChannels * kMidiParamsPerChannel
               ? kResultOk
               : kInvalidArgument;
}

tresult TVst3Face::setComponentHandler(IComponentHandler* handler) {
    if (handler == handler_) return kResultOk;
    if (handler_) handler_->release();
    handler_ = handler;
    if (handler_) handler_->addRef();
    return kResultOk;
}

tresult TVst3Face::setComponentState(IBStream*) {
    return kResultOk; // one object: the component's setState has already loaded it
}

tresult TVst3Face::getMidiControllerAssignment(int32_t busIndex, int16_t channel,
                                               int16_t midiControllerNumber, ParamID& id) {
    if (!takesMidi_ || busIndex != 0 || channel < 0 || channel >= kMidiChannels || midiControllerNumber < 0 ||
        midiControllerNumber >= kMidiParamsPerChannel)
        return kResultFalse;
    id = kFirstMidiParamId + ParamID(channel * kMidiParamsPerChannel + midiControllerNumber);
    return kResultOk;
}

// --- Units and programs ----------------------------------------------------------------------

int32_t TVst3Face::getUnitCount() {
    return 1;
}

tresult TVst3Face::getUnitInfo(int32_t unitIndex, UnitInfo& info) {
    if (unitIndex != 0) return kInvalidArgument;
    std::memset(&info, 0, sizeof info);
    info.id = 0;
    info.parentUnitId = -1;
    CopyText16(info.name, 128, "Root");
    info.programListId = CorePrograms() > 0 ? 0 : -1;
    return kResultOk;
}

int32_t TVst3Face::getProgramListCount() {
    return CorePrograms() > 0 ? 1 : 0;
}

tresult TVst3Face::getProgramListInfo(int32_t listIndex, ProgramListInfo& info) {
    if (listIndex != 0 || CorePrograms() <= 0) return kInvalidArgument;
    std::memset(&info, 0, sizeof info);
    info.id = 0;
    CopyText16(info.name, 128, "Programs");
    info.programCount = CorePrograms();
    return kResultOk;
}

tresult TVst3Face::getProgramName(ProgramListID listId, int32_t programIndex, String128 name) {
    if (listId != 0 || programIndex < 0 || programIndex >= CorePrograms()) return kInvalidArgument;
    char text[256] = {};
    CoreDispatch(effGetProgramNameIndexed, programIndex, -1, text);
    text[sizeof text - 1] = 0;
    CopyText16(name, 128, text);
    return kResultOk;
}

tresult TVst3Face::getProgramInfo(ProgramListID, int32_t, const char*, String128) {
    return kResultFalse;
}

tresult TVst3Face::hasProgramPitchNames(ProgramListID, int32_t) {
    return kResultFalse;
}

tresult TVst3Face::getProgramPitchName(ProgramListID, int32_t, int16_t, String128) {
    return kResultFalse;
}

UnitID TVst3Face::getSelectedUnit() {
    return 0;
}

tresult TVst3Face::selectUnit(UnitID unitId) {
    return unitId == 0 ? kResultOk : kInvalidArgument;
}

tresult TVst3Face::getUnitByBus(MediaType, BusDirection, int32_t, int32_t, UnitID& unitId) {
    unitId = 0;
    return kResultOk;
}

tresult TVst3Face::setUnitProgramData(int32_t, int32_t, IBStream*) {
    return kNotImplemented;
}

// --- The core's host -------------------------------------------------------------------------

VstIntPtr TVst3Face::FromCore(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    const bool onAudioThread = audioThread_.load() == GetCurrentThreadId();
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetTime:
        return onAudioThread ? reinterpret_cast<VstIntPtr>(&time_) : 0;
    case audioMasterProcessEvents:
        if (onAudioThread) WriteOutputEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case audioMasterAutomate:
        // The plug-in's own change: in the block it came from, or as an edit from the host's thread.
        if (onAudioThread) {
            WriteOutputParameter(index, opt);
        } else if (handler_) {
            handler_->beginEdit(ParamID(index));
            handler_->performEdit(ParamID(index), double(opt));
            handler_->endEdit(ParamID(index));
        }
        return 1;
    case audioMasterIOChanged: {
        if (onAudioThread) return 0;
        AEffect* effect = Effect();
        int32_t flags = 0;
        if (effect->initialDelay != knownLatency_) {
            knownLatency_ = effect->initialDelay;
            flags |= kLatencyChanged;
        }
        if (effect->numInputs != knownInputs_ || effect->numOutputs != knownOutputs_) {
            LearnBuses();
            flags |= kIoChanged;
        }
        if (flags) Restart(flags);
        return 1;
    }
    case audioMasterUpdateDisplay:
        if (!onAudioThread) Restart(kParamValuesChanged);
        return 1;
    case audioMasterSizeWindow:
        if (view_) return view_->PluginResized(index, int32_t(value)) ? 1 : 0;
        return 0;
    case audioMasterGetSampleRate:
        return VstIntPtr(setup_.sampleRate);
    case audioMasterGetBlockSize:
        return setup_.maxSamplesPerBlock;
    case audioMasterGetCurrentProcessLevel:
        return onAudioThread ? 2 : 1;
    case audioMasterCanDo: {
        const char* text = static_cast<const char*>(ptr);
        if (!text) return 0;
        for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                "receiveVstMidiEvent", "sizeWindow"})
            if (std::strcmp(text, yes) == 0) return 1;
        return 0;
    }
    case audioMasterGetVendorString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Sidecar");
        return 1;
    case audioMasterGetProductString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Sidecar VST 3");
        return 1;
    default:
        return 0;
    }
}

} // namespace sidecar::shim
