// The host callback: what a VST 2 plug-in asks of its host, answered here or by its wrapper.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>
#include <cstring>
#include <string_view>

#include "plugmodel/baseaudioplugineditor.h"
#include "vst2/vsteditor.h"
#include "util/fpu.h"
#include "util/textformat.h"
#include "vst2/formats/vst2state.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

const char* const VendorString = "Quillon";
const char* const ProductString = "Corvid Wrapper";

namespace {
constexpr VstIntPtr kHostVersion = 2400;
constexpr VstIntPtr kHostVendorVersion = 9700;
constexpr VstIntPtr kAutomatableParameters = 2560;
// Longest canDo text looked at; plug-ins pass short literals.
constexpr size_t kMaxCanDoLength = 256;

const char* const kCanDoYes[] = {"sendVstEvents",   "sendVstMidiEvent",    "sizeWindow",
                                 "supportShell",    "sendVstTimeInfo",     "supplyIdle",
                                 "acceptIOChanges", "receiveVstMidiEvent", "shellCategory"};
const char* const kCanDoNo[] = {"receiveVstEvents", "receiveVstTimeInfo", "reportConnectionChanges",
                                "asyncProcessing", "offline"};

VstIntPtr CopyText(void* ptr, const char* text) {
    if (!ptr) return 0;
    std::strcpy(static_cast<char*>(ptr), text);
    return 1;
}

// The wrappers a plug-in may call back, by the record they gave it. A plug-in thread can still
// call after effClose, when its wrapper is gone: such a call finds no entry and is answered as by
// a host without a plug-in, instead of reaching freed memory through AEffect.resvd1.
struct TCallbackTargets {
    std::mutex Lock;
    std::vector<std::pair<AEffect*, TVSTPlugin*>> Live;
};

// Never destroyed: a plug-in's own thread may still call back while the process exits, and must
// not meet a list that the exit has freed.
TCallbackTargets& Targets() {
    static TCallbackTargets* const targets = new TCallbackTargets;
    return *targets;
}

// Holds the wrapper for the length of one callback; its retirement waits for the lease to end.
class TCallbackLease {
public:
    explicit TCallbackLease(AEffect* effect) {
        if (effect) {
            TCallbackTargets& targets = Targets();
            std::lock_guard<std::mutex> guard(targets.Lock);
            for (auto& [record, wrapper] : targets.Live)
                if (record == effect) {
                    wrapper_ = wrapper;
                    ++wrapper->CallbacksInFlight;
                    return;
                }
        }
        // Calls from inside the entry point, before the record is known.
        creating_ = CreatingPlugin.load();
    }
    ~TCallbackLease() {
        if (wrapper_) --wrapper_->CallbacksInFlight;
    }
    TCallbackLease(const TCallbackLease&) = delete;
    TCallbackLease& operator=(const TCallbackLease&) = delete;
    TVSTPlugin* Wrapper() const { return wrapper_ ? wrapper_ : creating_; }

private:
    TVSTPlugin* wrapper_ = nullptr;
    TVSTPlugin* creating_ = nullptr;
};

VstIntPtr AnswerHost(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    TCallbackLease lease(effect);
    TVSTPlugin* wrapper = lease.Wrapper();
    switch (opcode) {
    case audioMasterVersion:
        return kHostVersion;
    case audioMasterCurrentId:
        return wrapper && (wrapper->LoadId().LoadFlags & kLoadShellSubPlugin) ? wrapper->UniqueId : 0;
    case audioMasterGetVendorString:
        return CopyText(ptr, VendorString);
    case audioMasterGetProductString:
        return CopyText(ptr, ProductString);
    case audioMasterGetVendorVersion:
        return kHostVendorVersion;
    case audioMasterCanDo:
        return ptr ? HostCanDo(static_cast<const char*>(ptr)) : 0;
    case audioMasterUpdateDisplay:
        if (effect && wrapper) wrapper->HandleHostOpcode(opcode, index, value, ptr, opt);
        return 0;
    default:
        return effect && wrapper ? wrapper->HandleHostOpcode(opcode, index, value, ptr, opt) : 0;
    }
}
} // namespace

void TVSTPlugin::AdmitCallbacks() {
    TCallbackTargets& targets = Targets();
    std::lock_guard<std::mutex> guard(targets.Lock);
    targets.Live.emplace_back(Effect, this);
}

void TVSTPlugin::RetireCallbacks() {
    TCallbackTargets& targets = Targets();
    {
        std::lock_guard<std::mutex> guard(targets.Lock);
        auto& live = targets.Live;
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [this](const auto& entry) { return entry.second == this; }),
                   live.end());
    }
    // Callbacks already inside the wrapper on other threads finish first. One of them may wait on
    // something this thread would do later; past the bound the wrapper goes all the same.
    DWORD start = GetTickCount();
    while (CallbacksInFlight.load() > 0 && GetTickCount() - start < kCallbackDrainMs)
        Sleep(1);
    if (CallbacksInFlight.load() > 0)
        HostLog(FormatText("%d plug-in callbacks still running while the plug-in is unloaded",
                           CallbacksInFlight.load()),
                TLogLine::Notice, 0);
}

int32_t HostCanDo(const char* text) {
    std::string_view asked(text, strnlen(text, kMaxCanDoLength));
    for (const char* yes : kCanDoYes)
        if (asked == yes) return 1;
    for (const char* no : kCanDoNo)
        if (asked == no) return -1;
    return 0;
}

// Plug-in code is below us: no C++ exception may leave (it cannot unwind the plug-in's frames).
VstIntPtr __cdecl TVSTPlugin::HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                           void* ptr, float opt) {
    ResetFpuState();
    VstIntPtr answer = 0;
    try {
        answer = AnswerHost(effect, opcode, index, value, ptr, opt);
    } catch (...) {
        answer = 0;
    }
    ResetFpuState();
    return answer;
}

VstIntPtr TVSTPlugin::HandleHostOpcode(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    switch (opcode) {
    case audioMasterAutomate:
        if (HostAutomationAllowed(index)) AutomateParam(index, opt);
        return 0;
    case audioMasterIdle:
        HostIdle();
        if (!Loading) Idle();
        EditorSizeCheck = true;
        return 0;
    case audioMasterPinConnected:
        if (!Effect) return 0;
        return HostIsPinConnected(index, value == 0) ? 0 : 1;
    case audioMasterWantMidi:
        PluginAskedForMidi = true;
        ReceivesMidi = true;
        return 0;
    case audioMasterGetTime: {
        VstTimeInfo* info = FillTimeInfo(int32_t(value));
        if (ptr) std::memcpy(ptr, info, sizeof *info);
        return reinterpret_cast<VstIntPtr>(info);
    }
    case audioMasterProcessEvents:
        return SendEventsToHost(static_cast<const VstEvents*>(ptr));
    case audioMasterTempoAt:
        return VstIntPtr(std::llround(10000.0 * Tempo));
    case audioMasterGetNumAutomatableParameters:
        return kAutomatableParameters;
    case audioMasterIOChanged:
        if (!Effect) return 0;
        CheckLatency();
        UpdatePluginInfo();
        HostIOChanged();
        return 0;
    case audioMasterNeedIdle:
        NeedIdle = true;
        if (!Loading && !InIdleCallback.exchange(true)) {
            struct TClear {
                std::atomic<bool>& Flag;
                ~TClear() { Flag = false; }
            } clear{InIdleCallback};
            Idle();
        }
        return 0;
    case audioMasterSizeWindow: {
        // A size out of range is refused and never reaches the host.
        for (TBaseAudioPluginEditor* editor : Editors())
            if (auto* vstEditor = dynamic_cast<TVSTPluginEditor*>(editor))
                if (!vstEditor->PluginResized(index, int(value))) return 0;
        HostEditorResized(TEditorChange::Resized);
        return 1;
    }
    case audioMasterGetSampleRate:
        return SampleRate;
    case audioMasterGetBlockSize:
        return BlockSize;
    case audioMasterGetInputLatency:
        return InputLatency;
    case audioMasterGetOutputLatency:
        return OutputLatency;
    case audioMasterWillReplaceOrAccumulate:
        return (Flags & kPluginFlagReplacing) ? 1 : 2;
    case audioMasterGetCurrentProcessLevel:
        return (ProcessFlags & (2 | 0x10)) ? kVstProcessLevelOffline : 0;
    case audioMasterGetAutomationState:
        return kVstAutomationReadWrite;
    case audioMasterGetLanguage:
        return kVstLangEnglish;
    case audioMasterGetDirectory:
        return reinterpret_cast<VstIntPtr>(DllFolder);
    case audioMasterUpdateDisplay:
        UpdateDisplay();
        return 0;
    default:
        return 0;
    }
}

// While the wrapper is being built or saves a chunk, the update is only remembered: the host
// must not be sent to read a half-built description.
void TVSTPlugin::UpdateDisplay() {
    if (InChunkSave || Loading) {
        DisplayUpdatePending = true;
        return;
    }
    if (HasEditor && OptionSet(kOptionEditorRefresh)) {
        for (size_t i = 0; i < Editors().size(); ++i) {
            if (!Editors()[i]->IsOpen) continue;
            Editors()[i]->Idle();
            HostEditorResized(TEditorChange::Redrawn);
        }
    }
    if (OptionSet(kOptionProgramCheck)) CheckProgram();
    CheckLatency();
    HostNotifyChanged(Effect ? kChangedPrograms | kChangedParams | kChangedInfo
                             : kChangedPrograms | kChangedInfo,
                      TChangeSource::Plugin);
}

void TVSTPlugin::CheckLatency() {
    AEffect* effect = Effect;
    if (!effect || effect->initialDelay == Latency) return;
    Latency = effect->initialDelay;
    HostLatencyChanged();
}

} // namespace sidecar::vst2
