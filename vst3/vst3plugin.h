#pragma once
// TVST3Plugin: one VST 3 plug-in inside the bridge. The module is loaded in the constructor, the
// chosen class's component and edit controller are created and initialised with our host context,
// connected, and described; processing, parameters, programs and state go through the published
// interfaces. Every call into plug-in code runs inside the fault guard (Call), so a fault becomes
// a TPluginFault that unwinds our frames normally.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "plugmodel/baseaudioplugin.h"
#include "plugmodel/baseaudioplugineditor.h"
#include "util/faultguard.h"
#include "vst3/bstream.h"
#include "vst3/hostobjects.h"
#include "vst3/processqueues.h"
#include "vst3/vst3abi.h"
#include "vst3/vst3dummy.h"
#include "vst3/vst3editor.h"

namespace sidecar::vst3 {

// How long the main thread waits for a block in progress before it goes on without it: far longer
// than any block takes, so only a process call that never returns runs into it.
constexpr std::chrono::milliseconds kBlockWait{1000};
// The idle only samples what the last block reported: it waits briefly and tries again next tick.
constexpr std::chrono::milliseconds kIdleBlockWait{20};

// One audio class of a module, as the class enumeration lists it.
struct TPluginID {
    std::string Name;
    std::string ModulePath;
    std::vector<TClassId> ClassIds;
    uint8_t Kind = kTypeVst3; // kTypeVst3 effect, kTypeVst3Alt instrument
};
using TPluginList = std::vector<TPluginID>;

struct TVST3PresetInfo {
    ProgramListID ListId;
    int32_t ProgramIndex;
};

class TVST3Plugin : public TBaseAudioPlugin, public IVST3HostObjectOwner {
public:
    TVST3Plugin(TAudioPluginHostIf* host, const PluginLoadId& id, const PluginLoadSettings& settings);
    ~TVST3Plugin() override;

    bool LoadPlugin(const PluginLoadId& id, const PluginLoadSettings& settings);
    void ReleasePlugin(bool terminate);
    void UnloadModule(bool callExit);
    TPluginList EnumerateClasses(IPluginFactory* factory, const std::string& modulePath);
    void ConnectParts();
    void SetupProcessing();
    void ApplyActiveState(bool active);

    // IVST3HostObjectOwner
    tresult QueryHostInterface(const TUID iid, void** obj) override;
    void PerformEdit(ParamID id, ParamValue value) override;
    void RestartComponent(int32_t flags) override;
    void ProgramListChanged() override { ReadPrograms(); }
    int ParamIndexOf(ParamID id) override;
    TAudioPluginHostIf& OwnerHost() override { return *Host; }

    // Description and settings (describe.cpp).
    void UpdatePluginInfo() override;
    void SetSampleRate(int rate) override;
    void SetBlockSize(int frames) override;
    void SetProcessFlags(int flags) override;
    void SetActive(bool active) override;
    void Reset() override;
    void SetPinConnected(bool isInput, int index, bool connected) override;
    bool IsSamePlugin(const PluginLoadId& id) override;
    std::string GetVersionText() override { return SdkVersion; }
    std::string GetCategory() override { return SubCategories; }

    // Processing and events (processing.cpp).
    int Process(float* const* inputs, float* const* outputs, int frames) override;
    void NoteOn(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int length, int live,
                int offset) override;
    void NoteOff(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int live,
                 int offset) override;
    int MidiMessage(int port, int message, int offset) override;
    void PitchBend(int port, uint8_t channel, int offset, int cents) override;
    // The plug-in's output events of the block just processed, as MIDI to the host.
    void SendOutputEvents(int frames);
    // Hands queued parameter changes to the processor in a block of no samples.
    void FlushParameterChanges();
    TVST3ParameterChanges* TakeInputChanges();
    void SetPitchBendRange(int semitones) override { PitchBendRange = semitones > 0 ? semitones : 2; }

    // Parameters and programs (parameters.cpp).
    void ReadParameters();
    void ReadPrograms();
    void ApplyParamChange(int64_t id, int index, bool toController, bool toProcessor, ParamValue value,
                          int32_t sampleOffset);
    std::string GetParamName(int index) override;
    std::string GetParamLabel(int index) override;
    std::string GetParamDisplay(int index) override;
    float GetParamValue(int index) override;
    void SetParamValue(int index, bool refreshEditors, float value, bool notify) override;
    int GetCurrentProgram() override { return CurrentProgram; }
    std::string GetProgramName(int index) override;
    void SetProgram(int index) override;
    void RenameProgram(int index, std::string& name, bool apply) override;
    std::string GetMidiKeyName(int) override { return {}; }
    void Idle() override;
    // The first editor with a view that handles the wheel gets it; later ones are not asked.
    bool MouseWheel(int delta) override;

    // State (state.cpp).
    void SaveLoadState(TByteStream& stream, TStateDirection direction) override;
    void SnapshotState() override;
    void RestoreSnapshot() override;

    // Runs f (a call into plug-in code) inside the fault guard.
    template <typename F> static auto Call(F&& f) -> decltype(f()) { return GuardedCall(std::forward<F>(f)); }
    // release() of a plug-in interface, guarded; the pointer is cleared.
    template <typename T> static void Release(T*& pointer) {
        if (!pointer) return;
        T* held = pointer;
        pointer = nullptr;
        Call([held] { held->release(); });
    }
    // queryInterface of a plug-in object, guarded; nullptr on any failure.
    template <typename T> static T* Query(FUnknown* object, const TIid& iid) {
        if (!object) return nullptr;
        void* obj = nullptr;
        tresult result = Call([object, &iid, &obj] { return object->queryInterface(iid.Bytes, &obj); });
        if (result != kResultOk || !obj) return nullptr;
        return static_cast<T*>(obj);
    }

    HMODULE ModuleHandle = nullptr;
    IVST3CallObject* CallObject = nullptr;
    TVST3HostInstance* HostContext = nullptr;
    TVST3ComponentHandler* ComponentHandler = nullptr;
    TVST3UnitHandler* UnitHandler = nullptr;
    TPresonusHostCommandHandler* CommandHandler = nullptr;
    IComponent* Component = nullptr;
    IAudioProcessor* Processor = nullptr;
    IEditController* Controller = nullptr;
    bool SingleComponent = false;
    IUnitInfo* UnitInfo = nullptr;
    IMidiMapping* MidiMapping = nullptr;
    IConnectionPoint* ControllerConnection = nullptr;
    IConnectionPoint* ComponentConnection = nullptr;
    IProgramListData* ProgramListData = nullptr;
    std::string SdkVersion;
    std::string SubCategories;
    std::vector<ParameterInfo> ParameterInfos;
    std::vector<TVST3PresetInfo> Presets;
    std::vector<AudioBusBuffers> InputBusBuffers;
    std::vector<AudioBusBuffers> OutputBusBuffers;
    // Changes queued for the next block, and the list the running block was given.
    TVST3ParameterChanges* InputChanges = nullptr;
    TVST3ParameterChanges* ProcessChanges = nullptr;
    // InputChanges (and the swap); held only while a change is queued, never across plug-in code.
    std::mutex ParamQueueLock;
    TVST3ParameterChanges* OutputChanges = nullptr;
    TVST3EventList* InputEvents = nullptr;
    TVST3EventList* OutputEvents = nullptr;
    int32_t LastParamId = -1;
    int32_t LastParamIndex = -1;
    uint32_t StartTime = 0;
    // The input events and the process call; recursive, for a host call that comes back inside it.
    // Timed: the main thread waits only so long for a block, so a plug-in whose process never
    // returns holds up the audio lane alone (see kBlockWait).
    std::recursive_timed_mutex EventLock;
    TVST3BStream* ComponentStateStream = nullptr;
    TVST3BStream* ControllerStateStream = nullptr;
    int32_t CurrentProgram = 0;
    int32_t PitchBendRange = 2;
    bool EditorResized = false; // set by an editor's panel, reported at the next idle (main thread)

    // Buses and channels the description holds per direction.
    static constexpr int kMaxBuses = 256;
    static constexpr int kMaxChannelsPerBus = 512;

private:
    void LogLine(const std::string& text, int indent) { HostLog(text, TLogLine::Trace, indent); }
    enum class TPartsResult { Created, Failed, FailedAfterInitialize };
    // The remaining load steps after the class choice.
    TPartsResult CreateParts(IPluginFactory* factory, const TClassId& classId);
    void ReadBuses(MediaType type, BusDirection direction, std::vector<PinInfo>& pins);
    void FillProcessContext(ProcessContext& context);
    void QueueEvent(Event& event);
    Event NoteEvent(uint16_t type, int port, int live, int offset);
    // The plug-in's state into stream; false when the plug-in did not give it.
    bool TakeState(bool controller, TVST3BStream& stream);
    void GiveState(IBStream* stream, bool toComponent, bool alsoControllerComponentState);
    // ParamID of a host index, or -1 outside the list.
    int64_t ParamIdAt(int index) const;
    bool PresetAt(int index, TVST3PresetInfo& preset) const;

    struct TIdleChange {
        ParamID Id;
        int32_t Offset;
        ParamValue Value;
    };
    std::vector<TIdleChange> idleChanges_;
    // ParameterInfos, Presets and the lookup cache: read by the audio and plug-in threads too.
    mutable std::mutex paramLock_;
    ProcessContext context_{};
    ProcessData data_{};
};

} // namespace sidecar::vst3
