#pragma once
// TVSTPlugin: one VST 2 plug-in inside the bridge. The plug-in DLL is loaded in the constructor,
// its entry point gets HostCallback, and every later call goes through the AEffect record.
// Every call into plug-in code runs inside its own thin GuardedCall, so a fault becomes a
// TPluginFault that unwinds our frames normally before the dispatcher's guard reports it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugmodel/baseaudioplugin.h"
#include "util/quicklist.h"
#include "vst2/programbackup.h"
#include "vst2/vst2abi.h"

namespace sidecar::vst2 {

// What the bridge tells plug-ins about itself.
extern const char* const VendorString;
extern const char* const ProductString;

// canDo answers of the host callback: 1, -1, or 0 for texts in neither list.
int32_t HostCanDo(const char* text);

class TVSTPlugin : public TBaseAudioPlugin {
public:
    TVSTPlugin(TAudioPluginHostIf* host, const PluginLoadId& id, const PluginLoadSettings& settings,
               int32_t shellId);
    ~TVSTPlugin() override;

    // The entry point's exported name, tried in a fixed order; nullptr when none is exported.
    virtual VstPluginMainProc FindEntryPoint(HMODULE module);

    // Host callback: the one function every VST 2 plug-in in this process calls back through.
    static VstIntPtr __cdecl HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                          void* ptr, float opt);
    VstIntPtr HandleHostOpcode(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
    // Callbacks through Effect reach this wrapper from AdmitCallbacks until RetireCallbacks, which
    // waits (bounded) for those in progress on other threads.
    void AdmitCallbacks();
    void RetireCallbacks();
    static constexpr DWORD kCallbackDrainMs = 5000;
    std::atomic<int> CallbacksInFlight{0};

    // Processing and events.
    int ProcessPins(float* const* inputs, float* const* outputs, int frames) override;
    int Process(float* const* inputs, float* const* outputs, int frames) override;
    void Reset() override;
    int MidiMessage(int port, int message, int offset) override;
    void NoteOn(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int length, int live,
                int offset) override;
    void NoteOff(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int live,
                 int offset) override;

    // Settings and transport.
    void SetSampleRate(int rate) override;
    void SetBlockSize(int frames) override;
    void SetTempo(double bpm) override;
    void SetPlaying(bool playing) override;
    std::string GetMidiKeyName(int key) override;
    void Idle() override;

    // Parameters.
    std::string GetParamName(int index) override;
    std::string GetParamDisplay(int index) override;
    std::string GetParamLabel(int index) override;
    float GetParamValue(int index) override;
    void SetParamValue(int index, bool refreshEditors, float value, bool notify) override;

    // Programs (programs.cpp) and their backups (programbackup.cpp).
    int GetCurrentProgram() override;
    std::string GetProgramName(int index) override;
    void SetProgram(int index) override;
    void RenameProgram(int index, std::string& name, bool apply) override;
    void SetOption(int index, bool value) override;
    void SnapshotState() override;
    void RestoreSnapshot() override;
    void SwitchProgram(int index);
    // direct: ask the plug-in even where the VST 1.x name list could answer.
    std::string ReadProgramName(int index, bool direct);
    void WriteProgramName(int index, const std::string& name, bool notify);
    // A program switch the plug-in made by itself is taken over: the program it left gets its backup.
    void CheckProgram();
    void TakeBackup(TProgramBackup& backup);
    void ReleaseBackup(TProgramBackup& backup);
    void RestoreBackup(TProgramBackup& backup);

    // State and preset files (statepresets.cpp), through TVst2PluginTarget.
    void SaveLoadState(TByteStream& stream, TStateDirection direction) override;
    void LoadPreset(TByteStream& stream, TPresetSource source = TPresetSource::File) override;
    void SavePreset(TByteStream& stream, TPresetScope scope) override;

    // Description.
    void SetActive(bool active) override;
    bool IsSamePlugin(const PluginLoadId& id) override;
    std::string GetVersionText() override;
    std::string GetCategory() override;
    int GetUniqueId() override;
    std::string OwnAnswers() override;
    void UpdatePluginInfo() override;
    void ScanShellPlugins() override;
    bool MouseWheel(int delta) override;

    // The DLL-name rule of the plug-in name: "Corvid ..." names get every word capitalised.
    static std::string NameFromFileName(const std::string& fileName);
    // Parameter display texts of nineteen '-' and DEL characters come out readable.
    static std::string FixParamDisplay(std::string text);
    // "2.4", "2.4.1", "2.4.0.1" from an effGetVstVersion answer.
    static std::string VersionTextOf(int32_t version);

    HMODULE ModuleHandle = nullptr;
    AEffect* Effect = nullptr;
    char DllFolder[261] = {};
    int32_t UniqueId = 0;
    int32_t VstVersion = 0;
    bool IsVst1 = false;
    bool ProgramsAreChunks = false;
    bool CallBracketNeeded = false; // calls into the plug-in are bracketed with HostPluginCallBracket
    std::optional<std::vector<std::string>> ProgramNames; // VST 1.x plug-ins only
    TProgramBackup CurrentBackup;
    TProgramBackup SpareBackup;
    // One per program, for plug-ins below VST 2 without chunks; built once at load.
    std::optional<std::vector<TProgramBackup>> ProgramSnapshots;
    std::atomic<bool> InProgramCheck{false};
    uint32_t StartTime = 0;
    std::atomic<bool> Loading{false};
    std::atomic<bool> InChunkSave{false};
    std::atomic<bool> DisplayUpdatePending{false};
    std::atomic<bool> NeedIdle{false};
    std::atomic<bool> InIdleCallback{false};
    std::atomic<bool> PluginAskedForMidi{false};
    std::atomic<bool> EditorSizeCheck{false};
    std::atomic<bool> TransportChanged{false};
    std::atomic<bool> TempoChanged{false};

    // Channels per direction the wrapper describes and hands buffers for. 256 stereo pins fill the
    // description block; a plug-in declaring more gets no process calls (see Process).
    static constexpr int kMaxChannels = 512;
    // Events of one audioMasterProcessEvents call and bytes of one SysEx message taken from a plug-in.
    static constexpr int kMaxEventsFromPlugin = 65536;
    static constexpr int kMaxSysExBytes = 1 << 20;
    // Text buffers: plug-ins are told 512 bytes; the rest is room for those that write past it.
    static constexpr size_t kTextLength = 512;
    static constexpr size_t kTextRoom = 4096;

private:
    friend class TPluginTestAccess;
    friend class TVst2PluginTarget;
    friend class TVSTPluginEditor;

    void Create(int32_t shellId);
    bool LoadModule();
    void UnloadModule();
    void Destroy();
    // effect->dispatcher inside the fault guard; 0 without an effect.
    VstIntPtr Dispatch(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    // A text the plug-in writes into a 512-byte buffer; answer receives the dispatcher's answer.
    std::string DispatchText(int32_t opcode, int32_t index, VstIntPtr value = 0, VstIntPtr* answer = nullptr);
    void HostLogLine(const std::string& text, int indent) { HostLog(text, TLogLine::Trace, indent); }

    // hostcallback.cpp
    void UpdateDisplay();
    void CheckLatency();
    VstIntPtr SendEventsToHost(const VstEvents* events);
    // timeinfo.cpp
    VstTimeInfo* FillTimeInfo(int32_t mask);
    // pintables.cpp
    std::vector<PinInfo> BuildPinTable(bool isInput);
    // vstevents.cpp
    void QueueEvent(const VstMidiEvent& event);
    void DeliverEvents();
    void EmptyDeliveredEvents();
    template <typename TCall> int RunBlock(int frames, TCall&& call);
    float* const* PaddedChannels(float* const* given, int available, int needed, int frames, bool isInput);
    // shellscan.cpp
    void ScanShell();
    // programbackup.cpp
    void RestoreBackupValues(const TProgramBackup& backup);
    void TakeProgramSnapshots();
    void ReleaseProgramBackups();
    // parameters.cpp
    std::string ParamText(int32_t opcode, int index);
    void SuspendedDispatch(int32_t opcode, VstIntPtr value, float opt);

    std::mutex eventLock_; // the event queue and the event block fill
    TBufList eventQueue_{sizeof(VstMidiEvent)};
    std::vector<uint8_t> eventBlock_;       // VstEvents with its pointer list; only grows
    std::vector<VstMidiEvent> eventCopies_; // what the list points at; only grows
    bool shellListBuilt_ = false;
    // Pointer arrays and spare buffers for plug-ins declaring more channels than their pins carry.
    std::vector<float*> paddedInputs_;
    std::vector<float*> paddedOutputs_;
    std::vector<float> spareInput_;
    std::vector<float> spareOutput_;
    bool tooManyChannelsLogged_ = false;
};

// The wrapper whose constructor is running: the host callback's answer to calls made from inside
// the entry point, before AEffect.resvd1 is set. One bridge creates one plug-in at a time.
extern std::atomic<TVSTPlugin*> CreatingPlugin;

} // namespace sidecar::vst2
