#pragma once
// The hosted plug-in as the rest of the bridge sees it, whatever its standard. The VST 2, VST 3
// and DirectX wrappers derive from it and override what their standard can do; the defaults
// here do nothing or forward to the host. The class takes no locks: the wrappers guard what
// the main, lane 1 and lane 4 threads share.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comms/wirerecords.h"
#include "plugmodel/audiopluginhostif.h"
#include "plugmodel/pluginloadid.h"
#include "plugmodel/shellpluginlist.h"

namespace sidecar {

class TBaseAudioPluginEditor;
class TByteStream;

constexpr int kOptionCount = 10;

// The options by index. 3 and 4 are kept for the host and mean nothing to the bridge.
enum : int {
    kOptionLargeBuffers = 0,  // DirectX filters stream in buffers of at least 1024 frames
    kOptionAutomation = 1,    // automation reports reach the host
    kOptionCycle = 2,         // time information offers cycle positions
    kOptionSnapshotTaken = 5, // the wrapper holds a snapshot of the plug-in's state
    kOptionNoBackups = 6,     // no program backups
    kOptionFocusFix = 7,      // an editor's control that took the keyboard focus gives it back
    kOptionEditorRefresh = 8, // display updates refresh the editor
    kOptionProgramCheck = 9,  // display updates check for a program the plug-in switched itself
};

// Flags bits the bridge reads; the other bits belong to the wrapper and reach the host as they are.
enum : int32_t {
    kPluginFlagReplacing = 0x80,         // processes in replacing mode
    kPluginFlagBufferPerChannel = 0x100, // one buffer per channel; clear: one per pin
};

// One audio pin's processing state.
struct TPinBuffer {
    float* Buffer = nullptr;
    bool Connected = false;
};

class TBaseAudioPlugin {
    // Declared first, so that it exists when Host is set to it.
    std::unique_ptr<TAudioPluginHostIf> ownHost_;

public:
    // host may be null: the plug-in then talks to a TDummyHost of its own.
    TBaseAudioPlugin(TAudioPluginHostIf* host, const PluginLoadId& id, const PluginLoadSettings& settings);
    virtual ~TBaseAudioPlugin();
    TBaseAudioPlugin(const TBaseAudioPlugin&) = delete;
    TBaseAudioPlugin& operator=(const TBaseAudioPlugin&) = delete;

    // Calls from the plug-in to its host.
    virtual void HostEditorResized(TEditorChange change);
    virtual void HostParamAutomated(int index, float value);
    virtual void HostIdle();
    virtual void HostStatusText(const std::string& text, TStatusKind kind);
    virtual void HostNotifyChanged(int what, TChangeSource source); // kChangedPrograms ...
    virtual void HostMidiOut(TMidiOrigin origin, const TMidiBytes& message);
    void HostMidiOutAt(TMidiOrigin origin, const TMidiBytes& message, int32_t frame);
    virtual void HostSysExOut(int port, int size, const void* data);
    virtual void HostNotifyReset();
    virtual int HostConvertSongPosition(bool toSamples, int value);
    virtual void HostLog(const std::string& text, TLogLine line, int indent);
    virtual void HostIOChanged();
    virtual void HostPluginCallBracket(bool entering);
    virtual void HostLatencyChanged();
    virtual bool HostAutomationAllowed(int index);
    virtual bool HostIsPinConnected(int index, bool isInput);

    // Options 0..9; other indexes read false and are not stored. A wrapper overrides SetOption to
    // react to a change; OptionSet reads the stored value without asking the wrapper.
    virtual bool GetOption(int index);
    virtual void SetOption(int index, bool value);
    bool OptionSet(int index) const;
    // The plug-in's information changed: describe it anew.
    virtual void InfoChanged();

    // Processing.
    virtual bool Connect() { return true; }
    virtual int ProcessPins(float* const* inputs, float* const* outputs, int frames); // one buffer per pin
    virtual int Process(float* const* inputs, float* const* outputs, int frames);     // one per channel
    virtual void Disconnect() {}
    virtual void Reset() {}

    // Events; message = status | data 1 << 8 | data 2 << 16.
    virtual int MidiMessage(int port, int message, int offset);
    virtual void NoteOn(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int length,
                        int live, int offset);
    virtual void NoteOff(int port, int noteId, float note, uint8_t velocity, uint8_t channel, int live,
                         int offset);

    // Settings and transport.
    virtual void SetSampleRate(int rate);
    virtual void SetBlockSize(int frames);
    virtual void SetTempo(double bpm);
    virtual void SetTimeSignature(int stepsPerBar, int stepsPerBeat, int ticksPerQuarter);
    virtual void SetPlaying(bool playing);
    virtual void SetSongPosition(int samples, bool jumped);
    virtual std::string GetMidiKeyName(int key);
    virtual void SetProcessFlags(int flags);
    virtual void SetLatencies(int input, int output);
    enum class TStateDirection : uint8_t { Save, Load };
    virtual void SaveLoadState(TByteStream& stream, TStateDirection direction);
    virtual void Idle() {}
    virtual void SetReserved(int value);

    // Parameters.
    virtual std::string GetParamName(int index);
    virtual std::string GetParamDisplay(int index);
    virtual std::string GetParamLabel(int index);
    virtual float GetParamValue(int index);
    virtual void SetParamValue(int index, bool refreshEditors, float value, bool notify);
    virtual void AutomateParam(int index, float value);
    virtual void PitchBend(int port, uint8_t channel, int offset, int cents);
    virtual void SetPitchBendRange(int semitones);
    virtual std::string GetReservedText(int index);

    // Programs and presets.
    virtual int GetCurrentProgram() { return 0; }
    virtual std::string GetProgramName(int index);
    virtual void SetProgram(int index);
    // name: in the new name, out the name the program now has.
    virtual void RenameProgram(int index, std::string& name, bool apply);
    // Where a preset comes from: a file the user chose, or the host's own save of this very
    // plug-in, which is the plug-in's own whatever id its header holds.
    enum class TPresetSource { File, OwnSave };
    virtual void LoadPreset(TByteStream& stream, TPresetSource source = TPresetSource::File);
    enum class TPresetScope : uint8_t { Bank, Program };
    virtual void SavePreset(TByteStream& stream, TPresetScope scope);
    virtual void SnapshotState() {}
    virtual void RestoreSnapshot() {}

    // Description.
    virtual void SetActive(bool active);
    virtual bool IsSamePlugin(const PluginLoadId& id);
    virtual std::string GetVersionText();
    virtual std::string GetCategory();
    virtual int GetUniqueId() { return 0; }
    // What the plug-in itself answers to questions its standard's hosts ask that the description
    // does not carry, as "key=value" lines; empty when there is nothing to add.
    virtual std::string OwnAnswers() { return {}; }
    virtual void GetOptions(int& supported, int& values);
    // Each option named in mask goes through SetOption, so that a wrapper's reaction to it runs
    // for changes from the host too.
    virtual void SetOptions(int mask, int values);
    virtual void UpdatePluginInfo() {}
    virtual void ScanShellPlugins() {}
    // Pins beyond the plug-in's count are ignored.
    virtual void SetPinConnected(bool isInput, int index, bool connected);
    // delta as the window system reports it; true when the plug-in used the movement.
    virtual bool MouseWheel(int delta);

    // Editors (owned).
    void AddEditor(TBaseAudioPluginEditor* editor);
    const std::vector<TBaseAudioPluginEditor*>& Editors() const { return editors_; }
    int EditorCount() const { return int(editors_.size()); }
    TBaseAudioPluginEditor* Editor(int index) const; // nullptr outside 0 .. EditorCount()-1
    void FreeEditors();
    // Forgets the editor without freeing it; an editor calls this when it is deleted.
    void RemoveEditor(TBaseAudioPluginEditor* editor);
    // Pins from the first given on start connected as their DefaultActive says, without a buffer;
    // also sizes the buffer entries to the pins.
    void InitPinStates(int firstInput, int firstOutput);
    // Whether a pin is connected; nullopt when there is no such pin.
    std::optional<bool> PinConnected(bool isInput, int index) const;

    // The pin tables change on whichever thread describes the plug-in (a plug-in thread that
    // reports new pins, too) and are read by the audio thread. A description gathers its tables
    // from the plug-in without any lock and swaps them in here; one that started before another
    // already published is dropped. Returns true when the tables changed.
    uint64_t NextDescribeTicket() { return ++describeTickets_; }
    bool ReplacePins(uint64_t ticket, std::vector<PinInfo>& inputs, std::vector<PinInfo>& outputs);
    void CopyPinTables(std::vector<PinInfo>& inputs, std::vector<PinInfo>& outputs) const;
    void CopyPinStates(std::vector<TPinBuffer>& inputs, std::vector<TPinBuffer>& outputs) const;
    void ReplaceEventBuses(std::vector<PinInfo>& inputs, std::vector<PinInfo>& outputs);
    void CopyEventBuses(std::vector<PinInfo>& inputs, std::vector<PinInfo>& outputs) const;
    // Copies of one side's tables, for whoever only looks.
    std::vector<PinInfo> PinTable(bool isInput) const;
    std::vector<TPinBuffer> PinStates(bool isInput) const;
    std::vector<PinInfo> EventBusTable(bool isInput) const;
    // The audio thread's view of the pins for one block: the dispatcher opens a block before it
    // lays out the buffers and closes it after the plug-in has returned, so the layout it used is
    // the one the wrapper hands the plug-in. A wrapper called outside a block takes a fresh copy.
    void BeginBlock();
    void EndBlock() { blockOpen_ = false; }
    void UseBlockPins() {
        if (!blockOpen_) CopyBlockPins();
    }
    // The block's copies; their room is reserved, so taking them allocates nothing. The audio
    // thread marks in the states which pins the host connected for this block.
    const std::vector<PinInfo>& BlockInputPins() const { return blockInputPins_; }
    const std::vector<PinInfo>& BlockOutputPins() const { return blockOutputPins_; }
    std::vector<TPinBuffer>& BlockInputStates() { return blockInputStates_; }
    std::vector<TPinBuffer>& BlockOutputStates() { return blockOutputStates_; }
    // Idle of every editor that refreshes on its own, or of every editor when forced.
    void RedrawEditors(bool force);
    // For failures that may have left the plug-in's state damaged: text is "caption|message".
    void ShowCrashAdvice(const std::string& text);

    int InputCount() const { return int(inputPins_.size()); }
    int OutputCount() const { return int(outputPins_.size()); }
    int EventInputCount() const { return int(eventInputs_.size()); }
    int EventOutputCount() const { return int(eventOutputs_.size()); }

    // What the plug-in was loaded from and as. The shell list it may carry belongs to the loader
    // and is let go once the load no longer needs it.
    const PluginLoadId& LoadId() const { return loadId_; }
    void ForgetShellList() {
        loadId_.ShellList = nullptr;
        loadId_.LoadFlags &= ~kLoadShellEntriesGiven;
    }

    // Derived by SetSampleRate, SetTempo and SetTimeSignature.
    double SamplesPerTick() const { return samplesPerTick_; }
    double TicksPerStep() const { return ticksPerStep_; }

    // A call into the plug-in faulted: its own threads may still run in its code, so its module is
    // not unloaded at the end (that crashed the process at exit) and objects whose calls faulted
    // are not released.
    bool Faulted() const { return faulted_; }
    void MarkFaulted() { faulted_ = true; }

    // What the wrapper found out about the plug-in and the settings it was given, for the bridge
    // to describe and compare; the wrapper alone writes them.
    const TShellPluginInfoList& GetShellPlugins() const { return ShellPlugins; }
    const std::string& GetVendor() const { return Vendor; }
    const std::string& GetVendorUrl() const { return VendorUrl; }
    const std::string& GetVendorEmail() const { return VendorEmail; }
    const std::string& GetDisplayName() const { return DisplayName; }
    bool IsLoaded() const { return Loaded; }
    bool IsActive() const { return Active; }
    bool IsRequestPending() const { return RequestPending; }
    int GetSampleRate() const { return SampleRate; }
    int GetBlockSize() const { return BlockSize; }
    double GetTempo() const { return Tempo; }
    int GetStepsPerBar() const { return StepsPerBar; }
    int GetStepsPerBeat() const { return StepsPerBeat; }
    int GetTicksPerQuarter() const { return TicksPerQuarter; }
    bool IsPlaying() const { return Playing; }
    int32_t GetSongPosition() const { return SongPosition; }
    bool HasPositionJumped() const { return PositionJumped; }
    int32_t GetProcessFlags() const { return ProcessFlags; }
    int GetInputLatency() const { return InputLatency; }
    int GetOutputLatency() const { return OutputLatency; }
    int GetParamCount() const { return ParamCount; }
    int GetProgramCount() const { return ProgramCount; }
    bool OffersEditor() const { return HasEditor; }
    bool TakesMidi() const { return ReceivesMidi; }
    bool IsEffectPlugin() const { return IsEffect; }
    bool IsSynthPlugin() const { return IsSynth; }
    bool IsShellPlugin() const { return IsShell; }
    int32_t GetFlags() const { return Flags; }
    int GetLatency() const { return Latency; }

    TAudioPluginHostIf* const Host; // the one it was created with, or its own TDummyHost

protected:
    TShellPluginInfoList ShellPlugins;
    std::string Vendor;
    std::string VendorUrl;
    std::string VendorEmail;
    std::string DisplayName;
    bool Loaded = false; // the loader discards a plug-in that did not come up
    bool Active = false;
    bool RequestPending = false;

    int SampleRate;
    int BlockSize;
    double Tempo;
    int StepsPerBar;
    int StepsPerBeat;
    int TicksPerQuarter;

    bool Playing = false;
    int32_t SongPosition = 0;
    bool PositionJumped = false; // latched until a wrapper has passed the jump on
    int32_t ProcessFlags = 0;
    int InputLatency = 0;
    int OutputLatency = 0;

    int ParamCount = 0;
    int ProgramCount = 0;
    bool HasEditor = false;
    bool ReceivesMidi = false;
    bool IsEffect = false;
    bool IsSynth = false;
    bool IsShell = false;
    int32_t Flags = 0; // kPluginFlag... and the wrapper's own bits
    int Latency = 0;   // samples

    // A module's own answer settles the class a load did not name, and the type of the one it did.
    void SettleLoadedClass(const TClassId& classId, int32_t pluginType) {
        loadId_.ClassId = classId;
        loadId_.PluginType = pluginType;
    }

private:
    void InitPinStatesLocked(int firstInput, int firstOutput);
    void NoteMessage(int status, int port, float note, uint8_t velocity, uint8_t channel, int offset);
    void UpdateSamplesPerTick();

    std::vector<TBaseAudioPluginEditor*> editors_;
    PluginLoadId loadId_;
    double samplesPerTick_ = 1.0;
    double ticksPerStep_ = 1.0;
    int32_t reserved_ = 48;
    std::atomic<bool> faulted_{false};
    std::array<bool, kOptionCount> options_{false, true, true, false, false, false, false, false, true, true};
    // The pin tables, their states and the event buses; never held across a plug-in call.
    mutable std::mutex pinsLock_;
    std::vector<PinInfo> inputPins_;
    std::vector<PinInfo> outputPins_;
    std::vector<TPinBuffer> inputBuffers_; // one per input pin
    std::vector<TPinBuffer> outputBuffers_;
    std::vector<PinInfo> eventInputs_; // MIDI event buses
    std::vector<PinInfo> eventOutputs_;
    // The audio thread's copies (BeginBlock).
    std::vector<PinInfo> blockInputPins_;
    std::vector<PinInfo> blockOutputPins_;
    std::vector<TPinBuffer> blockInputStates_;
    std::vector<TPinBuffer> blockOutputStates_;
    void CopyBlockPins();
    std::atomic<uint64_t> describeTickets_{0};
    uint64_t publishedTicket_ = 0; // under pinsLock_
    bool blockOpen_ = false;       // audio thread only
};

} // namespace sidecar
