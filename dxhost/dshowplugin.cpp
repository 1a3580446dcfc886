// TDShowPlugin: creation, loading and unloading of the filter, the format probe and the description.
#include "dxhost/dshowplugin.h"

#include <cstring>

#include <uuids.h>

#include "dxhost/dshoweditor.h"
#include "dxhost/mfxhost.h"
#include "util/faultguard.h"
#include "util/fpu.h"

namespace sidecar::dxhost {

namespace {
template <typename I> void ReleaseRef(I*& ref) {
    if (ref) ref->Release();
    ref = nullptr;
}

template <typename I> void ReleaseAll(std::vector<I*>& refs) {
    for (I*& ref : refs)
        ReleaseRef(ref);
    refs.clear();
}

// A pin's id as text of at most 63 characters; empty when the pin gives none.
std::string PinName(IPin* pin) {
    LPWSTR id = nullptr;
    if (!pin || FAILED(pin->QueryId(&id)) || !id) return {};
    std::string name;
    for (size_t i = 0; id[i] && name.size() < 63; ++i)
        name += id[i] < 0x80 ? char(id[i]) : '?';
    CoTaskMemFree(id);
    return name;
}

PinInfo MakeBus(const std::string& name, int channels) {
    PinInfo pin{};
    std::strncpy(pin.Name, name.c_str(), sizeof pin.Name - 1);
    pin.Channels = channels;
    pin.DefaultActive = 1;
    return pin;
}
} // namespace

TDShowPlugin::TDShowPlugin(TAudioPluginHostIf* host, const PluginLoadId& id,
                           const PluginLoadSettings& settings)
    : TBaseAudioPlugin(host, id, settings) {
    comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
    AllocatorCallback = {&TDShowPlugin::BufferSizeCallback, this};
    ReceiveCallbackRef = {&TDShowPlugin::ReceiveCallback, this};
    ReleaseCallbackRef = {&TDShowPlugin::SampleReleased, this};
    PendingMidi.resize(16);
    HostContext = new TDShowPluginUnknown(this);
    Objects.RendererFilter = new TDShowSourceRenderer();
    LoadFilter(*reinterpret_cast<const CLSID*>(LoadId().ClassId.data()));
    if (Loaded) {
        for (const GUID& page : PropertyPages)
            AddEditor(new TDShowPluginEditor(this, page));
        Active = Loaded;
        UpdatePluginInfo();
        // Streams connect right after the load, so that the first block already sounds.
        Connect();
    }
    DisplayName = LoadId().DisplayName.substr(0, kMaxPluginNameLength);
    LastFrameCount = 0;
}

TDShowPlugin::~TDShowPlugin() {
    FreeEditors();
    if (Intf.Filter) UnloadFilter();
    {
        std::lock_guard<std::mutex> guard(MidiLock);
        PendingMidi.clear();
        PendingMidiCount = 0;
    }
    ReleaseBlockMidiQueue();
    PropertyPages.clear();
    if (Objects.RendererFilter) {
        Objects.RendererFilter->ClearPins();
        Objects.RendererFilter->ReleaseObject();
        Objects.RendererFilter = nullptr;
    }
    HostContext->Detach();
    HostContext->Release();
    HostContext = nullptr;
    if (comInitialized_) CoUninitialize();
}

// --- Loading -------------------------------------------------------------------------------

void TDShowPlugin::LoadFilter(const CLSID& classId) {
    if (Intf.Filter) UnloadFilter();
    Loaded = false;
    CreateSample();

    ResetFpuState();
    IBaseFilter* filter = nullptr;
    try {
        HRESULT hr = GuardedCall([&] {
            return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&filter));
        });
        if (FAILED(hr)) filter = nullptr;
    } catch (const std::exception& e) {
        HostLog(std::string("Creating the filter failed: ") + e.what(), TLogLine::Notice, 0);
        filter = nullptr;
    }
    ResetFpuState();
    Intf.Filter = filter;

    if (Intf.Filter) {
        FindFilterPins();
        CreateBridgePins();
        if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                       reinterpret_cast<void**>(&Intf.Graph))) &&
            Intf.Graph)
            Intf.Graph->AddFilter(Intf.Filter, L"filter");
        else
            Intf.Graph = nullptr;

        if (Intf.Graph && Intf.SourcePin && !Intf.RendererPins.empty() && Intf.FilterInput &&
            !Intf.FilterOutputs.empty()) {
            QueryOptionalInterfaces();
            if (Intf.SoftSynth) {
                HostContext->AddRef();
                HRESULT hr = E_FAIL;
                try {
                    IUnknown* context = HostContext->Unknown();
                    hr = GuardedCall([&] { return Intf.SoftSynth->Connect(context); });
                } catch (const std::exception& e) {
                    HostLog(std::string("Connecting the synth failed: ") + e.what(), TLogLine::Notice, 0);
                }
                if (FAILED(hr)) {
                    HostContext->Release(); // the synth never took the context
                    UnloadFilter();
                    return;
                }
                if (SUCCEEDED(Intf.SoftSynth->QueryInterface(IID_IMfxInputPort,
                                                             reinterpret_cast<void**>(&Intf.InputPort))) &&
                    Intf.InputPort)
                    Intf.InputPort->SetOutputPort(HostContext->MidiOutput());
                else
                    Intf.InputPort = nullptr;
                if (FAILED(Intf.SoftSynth->QueryInterface(IID_IMfxSoftSynth2,
                                                          reinterpret_cast<void**>(&Intf.SoftSynth2))))
                    Intf.SoftSynth2 = nullptr;
            }
            ProbeFormats();
        }
    }
    if (Intf.Filter) ReadPropertyPages();
    Loaded = Intf.Filter != nullptr;
}

void TDShowPlugin::FindFilterPins() {
    IEnumPins* pins = nullptr;
    if (FAILED(Intf.Filter->EnumPins(&pins)) || !pins) return;
    pins->Reset();
    // A filter that never says "no more" cannot keep us here: no filter has this many pins.
    for (int guard = 0; guard < 1024; ++guard) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || !pin) break;
        PIN_DIRECTION direction;
        bool kept = false;
        if (SUCCEEDED(pin->QueryDirection(&direction))) {
            if (direction == PINDIR_INPUT && !Intf.FilterInput) {
                IMemInputPin* memInput = nullptr;
                if (SUCCEEDED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memInput))) &&
                    memInput) {
                    Intf.FilterInput = pin;
                    Intf.FilterMemInput = memInput;
                    kept = true;
                }
            } else if (direction == PINDIR_OUTPUT) {
                Intf.FilterOutputs.push_back(pin);
                kept = true;
            }
        }
        if (!kept) pin->Release();
    }
    pins->Release();
}

void TDShowPlugin::CreateBridgePins() {
    auto* source = new TDShowSourcePin(Objects.RendererFilter, L"Source");
    Objects.SourcePinObject = source;
    Objects.RendererFilter->SetSourcePin(source);
    source->QueryInterface(IID_IDShowSource, reinterpret_cast<void**>(&Intf.Source));
    Intf.Source->SetAllocatorCallback(&AllocatorCallback);
    source->QueryInterface(IID_IPin, reinterpret_cast<void**>(&Intf.SourcePin));
    source->ReleaseObject(); // the filter and our interface fields hold it now

    Objects.RendererPinObjects.clear();
    for (size_t i = 0; i < Intf.FilterOutputs.size(); ++i) {
        auto* pin = new TDShowRendererPin(Objects.RendererFilter, L"Renderer " + std::to_wstring(i), int(i));
        Objects.RendererPinObjects.push_back(pin);
        Objects.RendererFilter->AddRendererPin(pin);
        IDShowRenderer* renderer = nullptr;
        pin->QueryInterface(IID_IDShowRenderer, reinterpret_cast<void**>(&renderer));
        renderer->SetReceiveCallback(&ReceiveCallbackRef);
        Intf.Renderers.push_back(renderer);
        IPin* asPin = nullptr;
        pin->QueryInterface(IID_IPin, reinterpret_cast<void**>(&asPin));
        Intf.RendererPins.push_back(asPin);
        pin->ReleaseObject();
    }
}

void TDShowPlugin::QueryOptionalInterfaces() {
    auto query = [this](REFIID iid, auto*& field) {
        if (FAILED(Intf.Filter->QueryInterface(iid, reinterpret_cast<void**>(&field)))) field = nullptr;
    };
    query(IID_IStaticFilterPreset, Intf.Presets);
    query(IID_IPersistStream, Intf.PersistStream);
    query(IID_IMediaParamInfoPublished, Intf.ParamInfo);
    query(IID_IMediaParamsPublished, Intf.Params);
    query(IID_IInPlaceFilter2, Intf.InPlace);
    query(IID_IMfxSoftSynth, Intf.SoftSynth);
}

void TDShowPlugin::ProbeFormats() {
    FormatFlags = 0;
    IPin* output = Intf.FilterOutputs[0];
    BuildMediaType(2);
    bool stereo = Intf.FilterInput->QueryAccept(&MediaType) == S_OK;
    BuildMediaType(1);
    bool mono = Intf.FilterInput->QueryAccept(&MediaType) == S_OK;
    auto probe = [&](int channels, int32_t stereoFlag, int32_t monoFlag) {
        BuildMediaType(channels);
        if (FAILED(Intf.SourcePin->Connect(Intf.FilterInput, &MediaType))) return false;
        BuildMediaType(2);
        if (output->QueryAccept(&MediaType) == S_OK) FormatFlags |= stereoFlag;
        BuildMediaType(1);
        if (output->QueryAccept(&MediaType) == S_OK) FormatFlags |= monoFlag;
        Intf.SourcePin->Disconnect();
        Intf.FilterInput->Disconnect();
        return true;
    };
    if (stereo) probe(2, kFormatStereoToStereo, kFormatStereoToMono);
    if (mono && !probe(1, kFormatMonoToStereo, kFormatMonoToMono)) return;
    if (Intf.InPlace) {
        BuildMediaType(2);
        if (Intf.InPlace->AcceptsFormat(&WaveFormat)) FormatFlags |= kFormatInPlaceStereo;
        BuildMediaType(1);
        if (Intf.InPlace->AcceptsFormat(&WaveFormat)) FormatFlags |= kFormatInPlaceMono;
    }
}

void TDShowPlugin::ReadPropertyPages() {
    PropertyPages.clear();
    ISpecifyPropertyPages* pages = nullptr;
    if (FAILED(Intf.Filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages))) ||
        !pages)
        return;
    CAUUID list{};
    if (SUCCEEDED(pages->GetPages(&list)) && list.pElems) {
        // An absurd count from the filter is not followed past a sane number of pages.
        ULONG count = list.cElems > 64 ? 64 : list.cElems;
        for (ULONG i = 0; i < count; ++i)
            PropertyPages.push_back(list.pElems[i]);
        CoTaskMemFree(list.pElems);
    }
    pages->Release();
}

void TDShowPlugin::BuildMediaType(int channels) {
    WaveFormat = WAVEFORMATEX{};
    WaveFormat.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    WaveFormat.nChannels = WORD(channels);
    WaveFormat.nSamplesPerSec = DWORD(SampleRate);
    WaveFormat.nBlockAlign = WORD(4 * channels);
    WaveFormat.nAvgBytesPerSec = DWORD(WaveFormat.nBlockAlign) * DWORD(SampleRate);
    WaveFormat.wBitsPerSample = 32;
    WaveFormat.cbSize = 0;
    MediaType = AM_MEDIA_TYPE{};
    MediaType.majortype = MEDIATYPE_Audio;
    MediaType.subtype = GUID_NULL;
    MediaType.bFixedSizeSamples = -1;
    MediaType.bTemporalCompression = FALSE;
    MediaType.lSampleSize = 4;
    MediaType.formattype = FORMAT_WaveFormatEx;
    MediaType.pUnk = nullptr;
    MediaType.cbFormat = sizeof(WAVEFORMATEX);
    MediaType.pbFormat = reinterpret_cast<BYTE*>(&WaveFormat);
}

void TDShowPlugin::UnloadFilter() {
    if (StreamMode != kStreamStopped) StopStreaming();
    if (Intf.InPlace) Intf.InPlace->ReleaseResources();
    if (Intf.SoftSynth) Intf.SoftSynth->Disconnect();
    ReleaseRef(Intf.Presets);
    ReleaseRef(Intf.PersistStream);
    ReleaseRef(Intf.InputPort);
    ReleaseRef(Intf.SoftSynth2);
    ReleaseRef(Intf.SoftSynth);
    ReleaseRef(Intf.ParamInfo);
    ReleaseRef(Intf.Params);
    if (Intf.InPlace) {
        Intf.InPlace->ReleaseResources();
        ReleaseRef(Intf.InPlace);
    }
    if (Intf.Graph) {
        if (StreamMode != kStreamStopped) StopStreaming();
        if (Intf.Filter) Intf.Graph->RemoveFilter(Intf.Filter);
        ReleaseRef(Intf.Graph);
    }
    ReleaseRef(Intf.FilterMemInput);
    ReleaseRef(Intf.FilterInput);
    ReleaseAll(Intf.FilterOutputs);
    ReleaseAll(Intf.RendererPins);
    ReleaseRef(Intf.Filter);
    if (Intf.Sample) {
        Intf.Sample->SetReleaseCallback(nullptr);
        ReleaseRef(Intf.Sample);
    }
    ReleaseRef(Intf.SourcePin);
    ReleaseRef(Intf.Source);
    ReleaseAll(Intf.Renderers);
    if (Objects.RendererFilter) Objects.RendererFilter->ClearPins();
    Objects.SourcePinObject = nullptr;
    Objects.RendererPinObjects.clear();
    FormatFlags = 0;
    PropertyPages.clear();
    Loaded = false;
    Active = false;
}

// --- Description ---------------------------------------------------------------------------

void TDShowPlugin::UpdatePluginInfo() {
    Flags = 0;
    TBaseAudioPlugin::UpdatePluginInfo();
    if (!Loaded) return;
    ParamCount = 0;
    DWORD count = 0;
    if (Intf.ParamInfo && Intf.Params && SUCCEEDED(Intf.ParamInfo->GetParamCount(&count)))
        ParamCount = count > 0x10000 ? 0x10000 : int(count);

    uint64_t ticket = NextDescribeTicket();
    std::vector<PinInfo> inputs, outputs;
    if (FormatFlags != 0) {
        int inChannels = (FormatFlags & kFormatInPlaceStereo)                            ? 2
                         : (FormatFlags & kFormatInPlaceMono)                            ? 1
                         : (FormatFlags & (kFormatStereoToMono | kFormatStereoToStereo)) ? 2
                                                                                         : 1;
        inputs.push_back(MakeBus(PinName(Intf.FilterInput), inChannels));
        for (IPin* output : Intf.FilterOutputs) {
            int channels = 2;
            if (Intf.FilterOutputs.size() == 1)
                channels = (FormatFlags & kFormatInPlaceStereo)                            ? 2
                           : (FormatFlags & kFormatInPlaceMono)                            ? 1
                           : (FormatFlags & (kFormatMonoToStereo | kFormatStereoToStereo)) ? 2
                                                                                           : 1;
            outputs.push_back(MakeBus(PinName(output), channels));
        }
    }
    if (outputs.size() > 1) Flags |= 0x20;
    ReplacePins(ticket, inputs, outputs);

    HasEditor = EditorCount() > 0;
    IsSynth = Intf.SoftSynth != nullptr;
    IsEffect = !IsSynth;
    ReceivesMidi = IsSynth;
    if (FormatFlags != 0 || Intf.InPlace) Flags |= 0x200;
    Flags |= kPluginFlagReplacing;
    LONG programs = 0;
    ProgramCount = 0;
    if (Intf.Presets && SUCCEEDED(Intf.Presets->GetPresetCount(&programs)) && programs > 0)
        ProgramCount = programs > 0x10000 ? 0x10000 : int(programs);
    Flags |= 0x101010;
}

bool TDShowPlugin::IsSamePlugin(const PluginLoadId& id) {
    return (id.PluginType == 1 || id.PluginType == 5) && id.ClassId == LoadId().ClassId;
}

std::string TDShowPlugin::GetCategory() {
    if (LoadId().PluginType == 1) return "effect";
    if (LoadId().PluginType == 5) return "synth";
    return {};
}

void TDShowPlugin::SetActive(bool active) {
    TBaseAudioPlugin::SetActive(active);
    if (!active) return;
    Reset();
    // Streams that something stopped (a failed in-place block, a failed restart) come back here.
    if (StreamMode == kStreamStopped && Loaded) Connect();
}

void TDShowPlugin::SetOption(int index, bool value) {
    TBaseAudioPlugin::SetOption(index, value);
    if (index == kOptionLargeBuffers) RestartStreaming(); // the buffers change size
}

void TDShowPlugin::Reset() {
    UpdatePluginInfo();
    MarkDiscontinuity(true);
}

} // namespace sidecar::dxhost
