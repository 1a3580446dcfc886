// The host's dispatcher calls: answered from the description where it is enough, through lanes
// 1 and 2 where the plug-in must act. Never called on the audio thread but for effProcessEvents.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "comms/commands.h"
#include "host/shim/core/shimplugin.h"
#include "util/textformat.h"

namespace sidecar::shim {

namespace {

// Texts go out as the plug-in wrote them (the bridge's fields hold 31 characters); hosts give
// room for more than the published 8 or 24, as plug-ins commonly write more.
void CopyOut(void* ptr, const std::string& text, size_t room) {
    if (!ptr) return;
    size_t length = std::min(text.size(), room - 1);
    std::memcpy(ptr, text.data(), length);
    static_cast<char*>(ptr)[length] = 0;
}

constexpr size_t kNameRoom = 32;
constexpr size_t kProgramNameRoom = 24;
constexpr size_t kVendorRoom = 64;

bool SamePins(const std::vector<TPinDescription>& a, const std::vector<TPinDescription>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const TPinDescription& x, const TPinDescription& y) { return x.Channels == y.Channels; });
}

} // namespace

VstIntPtr TShimPlugin::Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    if (opcode == effProcessEvents) {
        QueueHostEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    }
    if (opcode == effMainsChanged && value != 0 && !timeInfoAsked_) {
        // Hosts expect to be asked before a plug-in asks them for the time; once, outside our lock.
        timeInfoAsked_ = true;
        timeInfoAllowed_ = HostCall(audioMasterCanDo, 0, 0, const_cast<char*>("sendVstTimeInfo")) != -1;
    }
    TControlScope scope(*this);
    try {
        switch (opcode) {
        case effOpen:
            return 0;
        case effSetProgram:
            if (value < 0 || value >= effect_.numPrograms) return 0;
            FlushParameters();
            if (Alive()) bridge_->SetProgram(int32_t(value));
            currentProgram_ = int32_t(value);
            RefreshParameters(true);
            return 0;
        case effGetProgram:
            return currentProgram_;
        case effSetProgramName: {
            int32_t program = currentProgram_;
            if (!ptr || program < 0 || size_t(program) >= description_.ProgramNames.size()) return 0;
            std::string name = ReadField(static_cast<const char*>(ptr), kProgramNameRoom);
            description_.ProgramNames[size_t(program)] =
                Alive() ? bridge_->RenameProgram(program, name) : name;
            return 0;
        }
        case effGetProgramName:
        case effGetProgramNameIndexed: {
            int32_t program = opcode == effGetProgramName ? currentProgram_.load() : index;
            if (program < 0 || size_t(program) >= description_.ProgramNames.size()) {
                CopyOut(ptr, "", kProgramNameRoom);
                return 0;
            }
            CopyOut(ptr, description_.ProgramNames[size_t(program)], kProgramNameRoom);
            return 1;
        }
        case effGetParamLabel:
        case effGetParamDisplay:
        case effGetParamName: {
            if (index < 0 || index >= paramCount_) {
                CopyOut(ptr, "", kNameRoom);
                return 0;
            }
            if (opcode != effGetParamName) RefreshParameters(false);
            const TParamDescription& p = description_.Params[size_t(index)];
            CopyOut(ptr,
                    opcode == effGetParamName    ? p.Name
                    : opcode == effGetParamLabel ? p.Label
                                                 : p.Display,
                    kNameRoom);
            return 1;
        }
        case effCanBeAutomated: {
            if (index < 0 || index >= paramCount_) return 0;
            int32_t answer = 0;
            return OwnAnswer(FormatText("automatable.%d", index), answer) ? answer : 1;
        }
        case effSetSampleRate:
            if (opt > 0 && opt < 10000000.0f) sampleRate_ = int32_t(opt + 0.5f);
            return 0;
        case effSetBlockSize:
            if (value > 0 && value <= 1 << 20) blockSize_ = int32_t(value);
            return 0;
        case effMainsChanged:
            return Resume(value != 0);
        case effGetChunk:
            return GetChunk(index != 0, static_cast<void**>(ptr));
        case effSetChunk:
            return SetChunk(index != 0, ptr, value);
        case effGetInputProperties:
        case effGetOutputProperties: {
            int32_t count = opcode == effGetInputProperties ? effect_.numInputs : effect_.numOutputs;
            if (!ptr || index < 0 || index >= count) return 0;
            return PinProperties(opcode == effGetInputProperties, index,
                                 *static_cast<VstPinProperties*>(ptr));
        }
        case effGetPlugCategory: {
            // A shell's sub-plug-in is what the host sees, never the shell.
            int32_t category = 0;
            if (OwnAnswer("category", category) && category != kPlugCategShell) return category;
            return description_.IsSynth ? kPlugCategSynth : kPlugCategEffect;
        }
        case effGetEffectName:
            CopyOut(ptr, displayName_, kNameRoom);
            return 1;
        case effGetProductString: {
            std::string product;
            if (OwnAnswerText("product", product)) {
                CopyOut(ptr, product, kVendorRoom);
                return 1;
            }
            if (answers_.count("flags")) return 0; // the plug-in has no product string of its own
            CopyOut(ptr, displayName_, kNameRoom);
            return 1;
        }
        case effGetVendorString:
            CopyOut(ptr, vendor_, kVendorRoom);
            return vendor_.empty() ? 0 : 1;
        case effGetVendorVersion: {
            int32_t version = 0;
            return OwnAnswer("vendorVersion", version) ? version : pluginVersion_;
        }
        case effCanDo:
            return CanDo(static_cast<const char*>(ptr));
        case effGetTailSize: {
            int32_t tail = 0;
            return OwnAnswer("tail", tail) ? tail : 0;
        }
        case effGetVstVersion: {
            int32_t version = 0;
            return OwnAnswer("vstVersion", version) && version > 0 ? version : 2400;
        }
        case effSetProcessPrecision:
            return value == 0 ? 1 : 0; // single precision only
        case effGetMidiKeyName: {
            auto* key = static_cast<MidiKeyName*>(ptr);
            if (!key || key->thisKeyNumber < 0 ||
                size_t(key->thisKeyNumber) >= description_.MidiKeyNames.size())
                return 0;
            const std::string& name = description_.MidiKeyNames[size_t(key->thisKeyNumber)];
            if (name.empty()) return 0;
            CopyOut(key->keyName, name, sizeof key->keyName);
            return 1;
        }
        case effIdle:
        case effEditIdle:
            ServePendingChanges();
            if (opcode == effEditIdle) return EditIdle();
            return 0;
        case effEditGetRect:
            return EditGetRect(static_cast<ERect**>(ptr));
        case effEditOpen:
            return EditOpen(static_cast<HWND>(ptr));
        case effEditClose:
            EditClose();
            return 0;
        default:
            return 0;
        }
    } catch (const std::exception& e) {
        BridgeFailed("a request to the plug-in", e.what());
        return 0;
    }
}

// As the plug-in answers, but for what the channel cannot carry: the plug-in's own bypass, SysEx
// into it, and offline processing.
VstIntPtr TShimPlugin::CanDo(const char* text) {
    if (!text) return 0;
    std::string what(text, strnlen(text, 64));
    if (what == "bypass" || what == "offline" || what == "receiveVstSysexEvent") return -1;
    int32_t answer = 0;
    if (OwnAnswer("canDo." + what, answer)) return answer;
    if (what == "receiveVstEvents" || what == "receiveVstMidiEvent")
        return description_.ReceivesMidi || description_.IsSynth ? 1 : -1;
    if (what == "sendVstEvents" || what == "sendVstMidiEvent") {
        // A VST 3 plug-in with an event output, a DXi synth (it answers through the host's MIDI).
        bool sends = !description_.EventOutputs.empty() ||
                     (toLoad_.PluginType == kTypeDirectXAlt && description_.IsSynth);
        return sends ? 1 : -1;
    }
    return 0;
}

VstIntPtr TShimPlugin::PinProperties(bool input, int32_t index, VstPinProperties& props) {
    TBlockLayout shown; // the pins the host has, bounded as the blocks are
    LayoutOf(description_, shown);
    const std::vector<int32_t>& widths = input ? shown.InputPinWidths : shown.OutputPinWidths;
    std::string own;
    if (OwnAnswerText(FormatText("%s.%d", input ? "in" : "out", index), own)) {
        // "answer,flags,label" as the plug-in gave them.
        size_t first = own.find(','), second = own.find(',', first == std::string::npos ? 0 : first + 1);
        if (first != std::string::npos && second != std::string::npos) {
            std::memset(props.label, 0, sizeof props.label);
            props.flags = std::atoi(own.substr(first + 1, second - first - 1).c_str());
            CopyOut(props.label, own.substr(second + 1), sizeof props.label);
            return std::atoi(own.substr(0, first).c_str());
        }
    }
    std::memset(&props, 0, sizeof props);
    const std::vector<TPinDescription>& pins = input ? description_.Inputs : description_.Outputs;
    int32_t first = 0;
    for (size_t pin = 0; pin < pins.size() && pin < widths.size(); ++pin) {
        if (index < first + widths[pin]) {
            CopyOut(props.label, pins[pin].Name, sizeof props.label);
            props.flags = kVstPinIsActive;
            if (widths[pin] == 2) props.flags |= kVstPinIsStereo;
            return 1;
        }
        first += widths[pin];
    }
    return 1;
}

VstIntPtr TShimPlugin::Resume(bool on) {
    if (on) {
        if (resumed_) return 0;
        if (!Alive() && everLoaded_) {
            // A bridge that failed is started again here, with the state it last had.
            StopBridge();
            StartBridge();
        }
        if (!Alive()) return 0;
        try {
            // Pins that changed while the plug-in ran are taken now, before the audio thread
            // sees them; the host hears of them from its own thread.
            if (pinsWaiting_ && AdoptChangedPins().PinsTaken) {
                pinsUntold_ = true;
                if (notice_) notice_->Post();
            }
            settings_ = DefaultSettings(description_, sampleRate_, blockSize_, lastTempo_);
            bridge_->Activate(settings_);
            // A plug-in reports a new latency (or pins) as it resumes; hosts read the latency
            // right after the resume, and hear of new pins from their own thread.
            if ((pendingChanges_.load() & (kChangedInputsOutputs | kChangedProgramsOrLatency)) &&
                AdoptChangedPins().PinsTaken) {
                pinsUntold_ = true;
                if (notice_) notice_->Post();
            }
        } catch (const std::exception& e) {
            BridgeFailed("the activation", e.what());
            return 0;
        }
        SizeBlock(blockSize_);
        resumed_ = true;
        return 0;
    }
    if (!resumed_) return 0;
    resumed_ = false;
    if (!Alive()) return 0;
    try {
        FlushParameters();
        bridge_->Deactivate();
        KeepStateForRestart();
    } catch (const std::exception& e) {
        BridgeFailed("the suspension", e.what());
    }
    return 0;
}

// Changes the audio thread has not sent yet, sent now through lane 2 (before a suspension, a
// program change or a save, so that none is lost or applied out of order).
void TShimPlugin::FlushParameters() {
    if (dirtyCount_.load() == 0) return;
    for (int32_t i = 0; i < kMaxParams; ++i) {
        if (!paramDirty_[size_t(i)].exchange(0)) continue;
        dirtyCount_.fetch_sub(1);
        if (Alive() && i < paramCount_) bridge_->SetParam(i, paramValues_[size_t(i)].load());
    }
    paramsStale_ = true;
}

// Names, labels, displays and values as the plug-in now reports them; values the host set that
// have not reached the plug-in yet stay as the host set them.
void TShimPlugin::RefreshParameters(bool force) {
    if (!Alive() || (!force && !paramsStale_.load())) return;
    paramsStale_ = false;
    const TPluginDescription& d = bridge_->Refresh(kRefreshParameters | kRefreshPrograms);
    int32_t count = std::min<int32_t>(paramCount_, int32_t(d.Params.size()));
    for (int32_t i = 0; i < count; ++i) {
        description_.Params[size_t(i)] = d.Params[size_t(i)];
        if (!paramDirty_[size_t(i)].load()) paramValues_[size_t(i)] = d.Params[size_t(i)].Value;
    }
    description_.ProgramNames = d.ProgramNames;
    currentProgram_ = d.CurrentProgram;
}

// What the bridge said changed (lane 3), passed on to the host from its own thread: the notice
// window's or one of its idle calls.
void TShimPlugin::ServePendingChanges() {
    int32_t changes = pendingChanges_.exchange(0);
    if ((changes == 0 && !pinsUntold_) || !Alive()) return;
    paramsStale_ = true;
    RefreshParameters(true);
    bool tell = false;
    if (changes & (kChangedInputsOutputs | kChangedProgramsOrLatency)) tell = AdoptChangedPins().Any();
    if (pinsUntold_) {
        pinsUntold_ = false;
        tell = true;
    }
    // Made once our lock is let go: a host answers these by calling back into the plug-in.
    if (tell) hostCalls_.Push(TShimHostCalls::TLane::Other, {audioMasterIOChanged});
    hostCalls_.Push(TShimHostCalls::TLane::Other, {audioMasterUpdateDisplay});
}

// The pins and the latency as the bridge now reports them, and what of it the host must hear.
// The host's audio thread has its buffers for the counts it knows: new ones are the host's from
// its next resume (told now, it suspends and resumes the plug-in), while the blocks follow the
// bridge's pins at once.
TShimPlugin::TPinChange TShimPlugin::AdoptChangedPins() {
    const TPluginDescription& d = bridge_->Refresh(kRefreshPins);
    TPinChange change;
    if (d.Latency != effect_.initialDelay) {
        effect_.initialDelay = d.Latency;
        change.Latency = true;
    }
    const bool newPins =
        !SamePins(d.Inputs, description_.Inputs) || !SamePins(d.Outputs, description_.Outputs);
    if (!resumed_) {
        if (newPins || pinsWaiting_) {
            description_.Inputs = d.Inputs;
            description_.Outputs = d.Outputs;
            AdoptPins();
            pinsWaiting_ = false;
            change.PinsTaken = newPins;
        }
    } else if (newPins) {
        std::lock_guard<std::mutex> guard(layoutLock_);
        LayoutOf(d, pendingLayout_);
        SizeBlockFor(pendingBlock_, pendingLayout_, blockFrames_);
        layoutPending_ = true;
        pinsWaiting_ = true;
        change.PinsWaiting = true;
    }
    return change;
}

void TShimPlugin::ServeNotice() {
    TControlScope scope(*this);
    try {
        ServePendingChanges();
    } catch (const std::exception& e) {
        BridgeFailed("a description refresh", e.what());
    }
}

} // namespace sidecar::shim
