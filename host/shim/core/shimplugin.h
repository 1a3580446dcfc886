#pragma once
// The 64-bit VST 2 plug-in that a 64-bit host loads: it runs the 32-bit plug-in named by its side
// file in Sidecar32.exe and answers the host from the plug-in's description and the channel.
//
// Threads: the host's audio thread calls processReplacing (and effProcessEvents, setParameter,
// getParameter); any other thread calls the dispatcher. The audio thread sends one CmdProcess per
// block and nothing else; it never takes controlLock_, which serialises lane 1 and 2 requests.
// Parameter changes made while the plug-in runs wait in a per-parameter slot for the next block.
// No call to the host is made while controlLock_ is held or from the bridge's lane 3 thread:
// such calls wait in hostCalls_ (shimhostcalls.h).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "comms/blockcodec.h"
#include "host/bridgehost.h"
#include "host/shim/core/shimhostcalls.h"
#include "host/shim/core/shimnotice.h"
#include "host/shim/core/shimreporter.h"
#include "host/shim/core/sidefile.h"
#include "vst2/vst2abi.h"

namespace sidecar::shim {

using namespace sidecar::vst2;

// How the audio block carries the plug-in's pins: channels in and out, one buffer per channel or
// one interleaved buffer per pin, and each pin's width.
struct TBlockLayout {
    int32_t InputChannels = 0;
    int32_t OutputChannels = 0;
    bool PerPin = false;
    std::vector<int32_t> InputPinWidths;
    std::vector<int32_t> OutputPinWidths;
};

class TShimPlugin {
public:
    // wrappedPath: the file the host loaded (the shim itself, or the small file that loads it);
    // the side file and the log are named after it.
    TShimPlugin(audioMasterCallback host, std::string wrappedPath);
    ~TShimPlugin();
    TShimPlugin(const TShimPlugin&) = delete;
    TShimPlugin& operator=(const TShimPlugin&) = delete;

    AEffect* Effect() { return &effect_; }
    static TShimPlugin* Of(AEffect* effect) {
        return effect ? static_cast<TShimPlugin*>(effect->object) : nullptr;
    }

    VstIntPtr Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt);
    void ProcessReplacing(float** inputs, float** outputs, int32_t frames);
    void SetParameter(int32_t index, float value);
    float GetParameter(int32_t index);

    // The plug-in's whole state for a face that keeps it itself (VST 3): for a VST 2 plug-in the
    // bank preset a direct host writes to a file (its chunk, or every program's parameters), for
    // others the state the bridge saves. What says how it loads again (kStatePresetData or
    // kStatePlugin). While the bridge is dead the last one saved or loaded is answered, and one
    // given is loaded after the restart, as with chunks.
    struct TWholeState {
        std::vector<uint8_t> Data;
        int32_t What = 0;
    };
    bool SaveWholeState(TWholeState& state);
    bool LoadWholeState(const TWholeState& state);
    // The plug-in accepts the state this face gives it: loaded after the bridge started.
    bool Loaded() const { return everLoaded_.load(); }
    const TPluginDescription& Description() const { return description_; }

    // Lane 3 calls of the bridge, on the channel's lane thread (shimcallbacks.cpp).
    void OnBridgeCall(const THostCall& call);

private:
    // A host thread's turn at controlLock_. Host calls queued meanwhile are made by the thread's
    // outermost scope once it has let go of the lock.
    class TControlScope {
    public:
        explicit TControlScope(TShimPlugin& shim);
        ~TControlScope();
        TControlScope(const TControlScope&) = delete;
        TControlScope& operator=(const TControlScope&) = delete;

    private:
        TShimPlugin& shim_;
        bool outermost_ = false;
    };
    void DeliverHostCalls(TShimHostCalls::TLane lane);

    // Start-up (shimplugin.cpp).
    bool StartBridge();
    void AdoptDescription();
    void AdoptPins();
    static void LayoutOf(const TPluginDescription& d, TBlockLayout& layout);
    int32_t DerivedUniqueId() const;
    void DescribeAsUnloaded();
    void StopBridge();
    void BridgeFailed(const char* what, const std::string& reason);
    bool Alive() const { return alive_.load(std::memory_order_acquire); }
    VstIntPtr HostCall(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);

    // The plug-in's own answers (its version, flags, category, product string, pins, canDo),
    // asked once at the first load; a bridge that cannot tell leaves them empty.
    void LearnOwnAnswers();
    bool OwnAnswer(const std::string& key, int32_t& value) const;
    bool OwnAnswerText(const std::string& key, std::string& text) const;

    // Dispatcher pieces (shimdispatch.cpp).
    VstIntPtr Resume(bool on);
    void FlushParameters();
    void RefreshParameters(bool force);
    VstIntPtr PinProperties(bool input, int32_t index, VstPinProperties& props);
    VstIntPtr CanDo(const char* text);
    void ServePendingChanges();
    struct TPinChange {
        bool Latency = false;     // the host's initialDelay changed
        bool PinsTaken = false;   // new pins are the host's now (it was suspended)
        bool PinsWaiting = false; // new pins wait for the host's next resume
        bool Any() const { return Latency || PinsTaken || PinsWaiting; }
    };
    TPinChange AdoptChangedPins();
    void ServeNotice();

    // Audio (shimprocess.cpp).
    void SizeBlock(int32_t frames);
    void SizeBlockFor(std::vector<uint8_t>& block, const TBlockLayout& layout, int32_t frames);
    void TakePendingLayout();
    void QueueHostEvents(const VstEvents* events);
    bool ProcessPart(float** inputs, float** outputs, int32_t start, int32_t frames, int32_t total,
                     const HostTimeInfo& timeInfo);
    void SendHostEvents(const TBlockWriter& block, int32_t start, int32_t frames);
    void Silence(float** outputs, int32_t frames);
    void Interleave(float** inputs, int32_t hostInputs, int32_t start, float* to, int32_t frames);
    void Deinterleave(const float* from, float** outputs, int32_t hostOutputs, int32_t start, int32_t frames);

    // State (shimstate.cpp).
    struct TKeptState {
        std::vector<uint8_t> Data;
        int32_t What = kStatePlugin; // how the bridge loads it: its own state, or a bank preset
    };
    struct TPendingChunk {
        bool Waiting = false;
        bool Program = false;
        std::vector<uint8_t> Chunk;
    };
    VstIntPtr GetChunk(bool program, void** data);
    VstIntPtr SetChunk(bool program, const void* data, VstIntPtr size);
    bool ProbeChunks();
    bool SaveChecked(int32_t what, std::vector<uint8_t>& data);
    bool LoadChecked(const std::vector<uint8_t>& data, int32_t what);
    std::vector<uint8_t> PresetOfChunk(bool program, const std::vector<uint8_t>& chunk) const;
    bool TakeChunk(bool program, std::vector<uint8_t>& chunk, TKeptState& restartState);
    bool ApplyChunk(bool program, const std::vector<uint8_t>& chunk);
    void KeepStateForRestart();
    bool RestoreAfterRestart();
    void AdoptRestartedDescription(TPluginDescription loaded);

    // Editor (shimeditor.cpp).
    VstIntPtr EditOpen(HWND parent);
    void EditClose();
    VstIntPtr EditGetRect(ERect** rect);
    VstIntPtr EditIdle();

    AEffect effect_{};
    audioMasterCallback host_;
    std::string modulePath_;
    TShimReporter reporter_;

    TSideFile sideFile_;
    TPluginToLoad toLoad_;
    std::string displayName_;
    std::string vendor_;
    std::unique_ptr<TBridgeHost> bridge_;
    std::atomic<bool> alive_{false};
    std::atomic<bool> everLoaded_{false};
    std::atomic<bool> faultReported_{false};
    std::recursive_mutex controlLock_;
    std::atomic<DWORD> controlOwner_{0}; // the thread in TControlScope, and how deep
    int controlDepth_ = 0;
    static constexpr size_t kMaxQueuedHostCalls = 4096;
    TShimHostCalls hostCalls_{kMaxQueuedHostCalls};
    std::atomic<uint64_t> droppedReported_{
        0}; // host calls lost to a full queue, reported so far (host threads)
    // audioMasterCanDo "sendVstTimeInfo", asked once before the first resume: -1 forbids asking
    // for the time.
    bool timeInfoAsked_ = false;
    std::atomic<bool> timeInfoAllowed_{true};

    TPluginDescription description_;
    std::map<std::string, std::string> answers_;
    bool programChunks_ = false;
    int32_t pluginVersion_ = 1;
    int32_t sampleRate_ = 44100;
    int32_t blockSize_ = 512;
    std::atomic<bool> resumed_{false};
    bool processing_ = false;
    // What a restart loads: taken at every suspension and with every chunk saved or loaded.
    TKeptState lastState_;
    // The last chunk of each kind (bank, program) the host got or gave: what a dead bridge answers.
    std::vector<uint8_t> keptChunks_[2];
    TPendingChunk pendingChunk_;          // given while the bridge was dead, loaded after the restart
    std::atomic<int32_t> stateErrors_{0}; // errors the bridge reported ("Error|", "^e") so far

    // Parameters: the host's values and the changes that wait for the next block. The arrays hold
    // as many as a description can, so a restarted plug-in with other counts never moves them
    // under a thread that reads them; paramCount_ says how many are the plug-in's.
    std::atomic<int32_t> paramCount_{0};
    std::unique_ptr<std::atomic<float>[]> paramValues_ { new std::atomic<float>[ kMaxParams ]() };
    std::unique_ptr<std::atomic<uint8_t>[]> paramDirty_ { new std::atomic<uint8_t>[ kMaxParams ]() };
    std::atomic<int32_t> dirtyCount_{0};
    std::atomic<bool> paramsStale_{true};
    std::atomic<int32_t> currentProgram_{0};
    std::atomic<int32_t> pendingChanges_{0}; // CmdHostChanged bits not yet passed on
    std::unique_ptr<TShimNotice> notice_;    // passes them on from the host's own thread
    bool pinsWaiting_ = false;               // new pins the host sees from the next resume on
    bool pinsUntold_ = false;                // pins taken at a resume that the host has not heard of

    // The audio block, sized once per block size: header, inputs, outputs, events.
    std::vector<uint8_t> block_;
    int32_t blockFrames_ = 0;
    bool notesAsEvents_ = false; // VST 3: notes go as note events, not MIDI messages
    // The block's layout follows the bridge's pins at once, also while the host's buffers keep the
    // counts it last heard of: channels it lacks go in as silence, channels it has no room for are
    // dropped. A new layout is handed to the audio thread, which takes it at its next block.
    TBlockLayout layout_;
    TBlockLayout pendingLayout_;
    std::vector<uint8_t> pendingBlock_; // sized for pendingLayout_ by the host thread that made it
    std::mutex layoutLock_;
    std::atomic<bool> layoutPending_{false};
    ProcessSettings settings_{};
    std::vector<BridgeEvent> hostEvents_; // capacity kMaxHostEvents, kept
    int32_t hostEventCount_ = 0;
    double lastTempo_ = 120.0;

    // MIDI out of one block: returned events and SysEx the bridge sent on lane 3 meanwhile.
    static constexpr int kMaxHostEvents = 4096;  // parameter changes and MIDI sent in one block
    static constexpr int32_t kMaxChannels = 512; // a direction's channels, as the bridge describes at most
    static constexpr int kMaxOutSysEx = 256;
    static constexpr int kMaxOutEvents = 4096;
    static constexpr int kSysExPool = 64 * 1024;
    std::vector<VstMidiEvent> outMidi_;
    std::vector<VstMidiSysexEvent> outSysEx_;
    std::vector<char> sysExPool_;
    std::atomic<int32_t> sysExCount_{0};
    int32_t sysExUsed_ = 0;
    std::mutex sysExLock_;
    std::vector<uint8_t> eventList_; // VstEvents with kMaxOutEvents pointers

    TWholeState keptWholeState_; // the last one saved or loaded by SaveWholeState/LoadWholeState
    bool hasWholeState_ = false;

    // State handed to the host by effGetChunk, kept until the next call.
    std::vector<uint8_t> chunk_;

    // Editor.
    ERect editorRect_{};
    bool editorOpen_ = false;
    int editorNotices_ = 0; // the bridge's resize notices seen so far
};

} // namespace sidecar::shim
