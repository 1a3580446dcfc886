#pragma once
// TDShowPlugin: one DirectX audio effect or DXi synth (a COM filter) in the bridge. The filter is
// added to a filter graph object but never run by it: its pins are joined directly to the
// bridge's source and renderer pins and every block is pushed through it from ProcessPins.
#include <mutex>
#include <vector>

#include <windows.h>

#include <strmif.h>

#include "dxhost/dxabi.h"
#include "dxhost/dshowtypes.h"
#include "dxhost/dspins.h"
#include "plugmodel/baseaudioplugin.h"

namespace sidecar::dxhost {

class TDShowPluginUnknown;
class TMfxMultiDataQueue;

// Format probe flags.
enum : int32_t {
    kFormatMonoToMono = 0x02,
    kFormatStereoToMono = 0x04,
    kFormatMonoToStereo = 0x08,
    kFormatStereoToStereo = 0x10,
    kFormatInPlaceStereo = 0x20,
    kFormatInPlaceMono = 0x40,
};

// Stream modes.
enum : uint8_t {
    kStreamStopped = 0,
    kStreamMono = 1,
    kStreamStereo = 4,
    kStreamInPlaceStereo = 5,
    kStreamInPlaceMono = 6,
};

// Every interface reference the wrapper holds.
struct TDShowInterfaceRec {
    IDShowSource* Source = nullptr;
    std::vector<IDShowRenderer*> Renderers;
    IPin* SourcePin = nullptr;
    std::vector<IPin*> RendererPins;
    IDShowMediaSample* Sample = nullptr;
    IGraphBuilder* Graph = nullptr;
    IBaseFilter* Filter = nullptr;
    IPin* FilterInput = nullptr;
    IMemInputPin* FilterMemInput = nullptr;
    std::vector<IPin*> FilterOutputs;
    IPersistStream* PersistStream = nullptr;
    IStaticFilterPreset* Presets = nullptr;
    IMediaParamInfo* ParamInfo = nullptr;
    IMediaParamsPublished* Params = nullptr;
    IInPlaceFilter2* InPlace = nullptr;
    IMfxSoftSynth* SoftSynth = nullptr;
    IMfxSoftSynth2* SoftSynth2 = nullptr;
    IMfxInputPort* InputPort = nullptr;
};

struct TDShowFilterRec {
    TDShowSourceRenderer* RendererFilter = nullptr; // owned
    TDShowSourcePin* SourcePinObject = nullptr;
    std::vector<TDShowRendererPin*> RendererPinObjects;
};

// Per-block bookkeeping of the renderer pins.
struct TDShowRendererVars {
    int32_t FrameCount = 0;
    int32_t Channels = 0;
    std::vector<int32_t> Written; // 4-byte values delivered per output pin in this block
    float* const* OutputBuffers = nullptr;
    int32_t BytesPerFrame = 0;
};

class TDShowPlugin : public TBaseAudioPlugin {
public:
    TDShowPlugin(TAudioPluginHostIf* host, const PluginLoadId& id, const PluginLoadSettings& settings);
    ~TDShowPlugin() override;

    void SetOption(int index, bool value) override;
    bool Connect() override;
    int ProcessPins(float* const* inputs, float* const* outputs, int frames) override;
    void Disconnect() override;
    void Reset() override;
    int MidiMessage(int port, int message, int offset) override;
    void SetSampleRate(int rate) override;
    void SetBlockSize(int frames) override;
    void SetPlaying(bool playing) override;
    void SetSongPosition(int samples, bool jumped) override;
    std::string GetMidiKeyName(int key) override;
    void SaveLoadState(TByteStream& stream, TStateDirection direction) override;
    void Idle() override {}
    std::string GetParamName(int index) override;
    std::string GetParamDisplay(int index) override;
    std::string GetParamLabel(int index) override;
    float GetParamValue(int index) override;
    void SetParamValue(int index, bool refreshEditors, float value, bool notify) override;
    void AutomateParam(int index, float value) override;
    std::string GetProgramName(int index) override;
    void SetProgram(int index) override;
    void RenameProgram(int index, std::string& name, bool apply) override;
    void SetActive(bool active) override;
    bool IsSamePlugin(const PluginLoadId& id) override;
    std::string GetCategory() override;
    void UpdatePluginInfo() override;

    // Streaming.
    bool StartStreaming(bool stereo);
    void StopStreaming();
    void RestartStreaming();
    void PrepareStreaming();
    void CreateSample();

    // Services the host context offers a synth; also reachable for tests.
    void QueueMidi(int message);
    void HandOverMidi();
    int PendingMidiCapacity();
    TMfxMultiDataQueue& BlockMidiQueue();
    void ReleaseBlockMidiQueue();

    uint8_t StreamMode = kStreamStopped;
    int32_t FormatFlags = 0;
    bool DiscontinuityPending = false;
    bool StreamsConnected = false;
    bool InPlaceNeedsInit = true;
    int32_t LastFrameCount = 0;
    TDShowInterfaceRec Intf;
    TDShowFilterRec Objects;
    TDShowRendererVars RendererVars;
    std::vector<GUID> PropertyPages;
    TDShowPluginUnknown* HostContext = nullptr;

private:
    void LoadFilter(const CLSID& classId);
    void UnloadFilter();
    void FindFilterPins();
    void CreateBridgePins();
    void QueryOptionalInterfaces();
    void ProbeFormats();
    void ReadPropertyPages();
    void BuildMediaType(int channels);
    void MarkDiscontinuity(bool value);
    bool GetParamInfo(int index, MP_PARAMINFO& info);
    bool ReadParam(int index, float& value, MP_PARAMINFO& info);
    int ProcessInPlace(float* const* outputs, int frames, int bytes);
    int ProcessThroughPins(float* const* outputs, int frames, int bytes);
    int32_t Ticks(int samples);

    static void BufferSizeCallback(void* self, IPin* pin, IMemAllocator* allocator,
                                   ALLOCATOR_PROPERTIES* properties);
    static void ReceiveCallback(void* self, IPin* pin, IMediaSample* sample);
    static void SampleReleased(void* self, IMediaSample* sample);

    AM_MEDIA_TYPE MediaType{};
    WAVEFORMATEX WaveFormat{};
    TBufferSizeCallback AllocatorCallback;
    TReceiveCallback ReceiveCallbackRef;
    TReleaseCallback ReleaseCallbackRef;
    std::vector<int32_t> PendingMidi;
    int PendingMidiCount = 0;
    std::mutex MidiLock;
    TMfxMultiDataQueue* blockMidi_ = nullptr; // one reference; audio thread only
    bool comInitialized_ = false;
};

} // namespace sidecar::dxhost
