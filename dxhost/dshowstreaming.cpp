// TDShowPlugin: audio through the filter. Streams start, stop and restart here; each block is
// one media sample pushed into the filter's input pin, and the filter's output comes back to the
// renderer pins inside that same call.
#include <algorithm>
#include <cstring>

#include "dxhost/dshowplugin.h"
#include "util/faultguard.h"
#include "util/fpu.h"

namespace sidecar::dxhost {

bool TDShowPlugin::Connect() {
    if (!TBaseAudioPlugin::Connect()) return false;
    bool connected;
    if (FormatFlags & kFormatInPlaceStereo) {
        StreamMode = kStreamInPlaceStereo;
        connected = true;
    } else {
        connected = StartStreaming(true) || StartStreaming(false);
    }
    PrepareStreaming();
    if (connected) StreamsConnected = true;
    return connected;
}

void TDShowPlugin::Disconnect() {
    StopStreaming();
    StreamsConnected = false;
}

bool TDShowPlugin::StartStreaming(bool stereo) {
    if (!Intf.Filter || !Intf.SourcePin || !Intf.FilterInput || Intf.RendererPins.empty()) return false;
    uint8_t mode = (FormatFlags & kFormatInPlaceStereo) ? kStreamInPlaceStereo
                   : (FormatFlags & kFormatInPlaceMono) ? kStreamInPlaceMono
                   : stereo                             ? kStreamStereo
                                                        : kStreamMono;
    StreamMode = mode;
    BuildMediaType(stereo ? 2 : 1);
    if (FAILED(Intf.SourcePin->Connect(Intf.FilterInput, &MediaType))) {
        StreamMode = kStreamStopped;
        return false;
    }
    for (size_t i = 0; i < Intf.RendererPins.size() && i < Intf.FilterOutputs.size(); ++i) {
        BuildMediaType(stereo ? 2 : 1);
        if (FAILED(Intf.RendererPins[i]->Connect(Intf.FilterOutputs[i], &MediaType))) {
            StopStreaming();
            StreamMode = kStreamStopped;
            return false;
        }
    }
    StreamMode = mode;
    if (FAILED(Intf.Filter->Run(0))) {
        StopStreaming();
        StreamMode = kStreamStopped;
        return false;
    }
    Objects.RendererFilter->Run(0);
    return true;
}

// Also tidies after a half-made start, so every pin is visited whatever the mode says.
void TDShowPlugin::StopStreaming() {
    StreamMode = kStreamStopped;
    if (Objects.RendererFilter) Objects.RendererFilter->Stop();
    if (Intf.Filter) Intf.Filter->Stop();
    if (Intf.SourcePin) Intf.SourcePin->Disconnect();
    if (Intf.FilterInput) Intf.FilterInput->Disconnect();
    for (size_t i = 0; i < Intf.FilterOutputs.size(); ++i) {
        Intf.FilterOutputs[i]->Disconnect();
        if (i < Intf.RendererPins.size()) Intf.RendererPins[i]->Disconnect();
    }
}

void TDShowPlugin::RestartStreaming() {
    if (StreamMode == kStreamStopped) return;
    uint8_t mode = StreamMode;
    StopStreaming();
    // A filter that refuses the new settings stays stopped until the next activation, and its
    // blocks pass through unprocessed: the log says why the effect went quiet.
    if (!StartStreaming(mode == kStreamStereo || mode == kStreamInPlaceStereo))
        HostLog("The filter's streams could not be restarted", TLogLine::Notice, 0);
    PrepareStreaming();
}

void TDShowPlugin::PrepareStreaming() {
    RendererVars.Channels = StreamMode == kStreamMono ? 1 : StreamMode == kStreamStereo ? 2 : 0;
    RendererVars.BytesPerFrame = 4 * RendererVars.Channels;
    if ((StreamMode == kStreamMono || StreamMode == kStreamStereo) && Intf.Sample) {
        BuildMediaType(RendererVars.Channels);
        Intf.Sample->SetMediaType(&MediaType);
        Intf.Sample->SetSyncPoint(FALSE);
        REFERENCE_TIME zero = 0;
        Intf.Sample->SetTime(&zero, &zero);
        Intf.Sample->SetMediaTime(nullptr, nullptr);
        MarkDiscontinuity(true);
    } else if ((StreamMode == kStreamInPlaceStereo || StreamMode == kStreamInPlaceMono) && InPlaceNeedsInit &&
               Intf.InPlace) {
        BuildMediaType(StreamMode == kStreamInPlaceStereo ? 2 : 1);
        if (Intf.InPlace->AcceptsFormat(&WaveFormat) && Intf.InPlace->SetFormat(&WaveFormat) &&
            Intf.InPlace->PrepareBuffers(0, 0, 0) && Intf.InPlace->Initialize())
            InPlaceNeedsInit = false;
    }
}

void TDShowPlugin::MarkDiscontinuity(bool value) {
    DiscontinuityPending = value;
    if (Intf.Sample) Intf.Sample->SetDiscontinuity(value ? -1 : FALSE);
}

void TDShowPlugin::SetSampleRate(int rate) {
    TBaseAudioPlugin::SetSampleRate(rate);
    RestartStreaming();
}

void TDShowPlugin::SetBlockSize(int frames) {
    TBaseAudioPlugin::SetBlockSize(frames);
    if (Intf.InPlace) {
        Intf.InPlace->ReleaseResources();
        Intf.InPlace->Initialize();
    } else {
        RestartStreaming();
    }
    PrepareStreaming();
}

void TDShowPlugin::BufferSizeCallback(void* self, IPin*, IMemAllocator*, ALLOCATOR_PROPERTIES* properties) {
    auto& plugin = *static_cast<TDShowPlugin*>(self);
    uint8_t mode = plugin.StreamMode;
    int channels = (mode == kStreamStopped || mode == kStreamMono || mode == kStreamInPlaceMono) ? 1 : 2;
    int frames = plugin.BlockSize;
    if (frames < 1024 && plugin.GetOption(kOptionLargeBuffers)) frames = 1024;
    // A block size of 0 would be refused by the allocator; one frame keeps the pins connectable.
    if (frames < 1) frames = 1;
    properties->cbBuffer = frames * channels * 4;
}

void TDShowPlugin::CreateSample() {
    auto* sample = new TDShowMediaSampleX();
    Intf.Sample = sample; // the creator's reference
    Intf.Sample->SetReleaseCallback(&ReleaseCallbackRef);
}

// A filter released our sample once too often: it is gone, and the next block needs another.
void TDShowPlugin::SampleReleased(void* self, IMediaSample*) {
    auto& plugin = *static_cast<TDShowPlugin*>(self);
    plugin.Intf.Sample = nullptr;
    plugin.CreateSample();
    if (plugin.StreamMode == kStreamMono || plugin.StreamMode == kStreamStereo) plugin.PrepareStreaming();
}

int TDShowPlugin::ProcessPins(float* const* inputs, float* const* outputs, int frames) {
    HandOverMidi();
    if (frames < 0) frames = 0;
    int bytes = 0;
    if (StreamMode == kStreamStereo || StreamMode == kStreamInPlaceStereo)
        bytes = frames * 8;
    else if (StreamMode == kStreamMono || StreamMode == kStreamInPlaceMono)
        bytes = frames * 4;
    // The dispatcher gives one buffer per bus; no bus, nothing to work on.
    UseBlockPins();
    const int outputCount = int(BlockOutputPins().size());
    if (!outputs || outputCount == 0) return 0;
    if (inputs && !BlockInputPins().empty() && bytes > 0)
        for (int i = 0; i < outputCount; ++i)
            if (outputs[i] && inputs[0] && outputs[i] != inputs[0]) {
                // An output bus narrower than the stream (a mono second output) takes what fits.
                int room = frames * 4 * BlockOutputPins()[size_t(i)].Channels;
                int inRoom = frames * 4 * BlockInputPins()[0].Channels;
                std::memcpy(outputs[i], inputs[0], size_t(std::min({bytes, room, inRoom})));
            }
    LastFrameCount = frames;
    switch (StreamMode) {
    case kStreamInPlaceStereo:
    case kStreamInPlaceMono:
        return ProcessInPlace(outputs, frames, bytes);
    case kStreamMono:
    case kStreamStereo:
        return ProcessThroughPins(outputs, frames, bytes);
    default:
        return 0;
    }
}

int TDShowPlugin::ProcessInPlace(float* const* outputs, int frames, int bytes) {
    LONG done = 0;
    try {
        IInPlaceFilter2* inPlace = Intf.InPlace;
        LONGLONG position = SongPosition;
        float* buffer = outputs[0];
        done = inPlace ? GuardedCall([&] { return inPlace->ProcessInPlace(position, buffer, frames); }) : 0;
    } catch (const std::exception& e) {
        HostLog(std::string("In-place processing failed: ") + e.what(), TLogLine::Notice, 0);
        done = 0;
    }
    ResetFpuState();
    if (done) return bytes;
    StreamMode = kStreamStopped;
    return -1;
}

int TDShowPlugin::ProcessThroughPins(float* const* outputs, int frames, int bytes) {
    if (!Intf.Sample || !Intf.FilterMemInput) return -1;
    RendererVars.FrameCount = frames;
    RendererVars.Written.assign(BlockOutputPins().size(), 0);
    RendererVars.OutputBuffers = outputs;
    // The sample is the first output buffer: never longer than that bus holds (a stereo stream
    // into a filter whose only output is mono would otherwise be written past its end).
    int room = frames * 4 * BlockOutputPins()[0].Channels;
    Intf.Sample->SetPointer(reinterpret_cast<BYTE*>(outputs[0]), std::min(bytes, room));
    Intf.Sample->SetActualDataLength(std::min(frames * RendererVars.BytesPerFrame, room));
    REFERENCE_TIME start = Ticks(SongPosition);
    REFERENCE_TIME stop = Ticks(SongPosition + frames - 1);
    Intf.Sample->SetTime(&start, &stop);
    HRESULT hr = E_FAIL;
    try {
        IMemInputPin* input = Intf.FilterMemInput;
        IMediaSample* sample = Intf.Sample;
        hr = GuardedCall([&] { return input->Receive(sample); });
    } catch (const std::exception& e) {
        HostLog(std::string("The filter failed on a block: ") + e.what(), TLogLine::Notice, 0);
    }
    ResetFpuState();
    // Output delivered after Receive returned has nowhere to go.
    RendererVars.OutputBuffers = nullptr;
    int result = SUCCEEDED(hr) && !RendererVars.Written.empty() ? RendererVars.Written[0] : -1;
    if (DiscontinuityPending) MarkDiscontinuity(false);
    return result;
}

void TDShowPlugin::ReceiveCallback(void* self, IPin* pin, IMediaSample* sample) {
    auto& plugin = *static_cast<TDShowPlugin*>(self);
    try {
        TDShowRendererVars& vars = plugin.RendererVars;
        auto* renderer = static_cast<TDShowRendererPin*>(static_cast<dshow::CBasePin*>(pin));
        size_t k = size_t(renderer->Index());
        if (!sample || !vars.OutputBuffers || k >= vars.Written.size()) return;
        BYTE* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || !data) return;
        if (sample->GetSize() <= 0) return;
        LONG n = sample->GetActualDataLength();
        if (n <= 0) return;
        // Never more than the sample's own buffer holds, whatever length it claims.
        n = std::min(n, sample->GetSize());
        int32_t values = n / 4;
        int32_t channels = std::min<int32_t>(vars.Channels, plugin.BlockOutputPins()[k].Channels);
        int32_t room = vars.FrameCount * channels - vars.Written[k];
        if (values > room) values = std::max(room, 0);
        if (sample != static_cast<IMediaSample*>(plugin.Intf.Sample) && values > 0 && vars.OutputBuffers[k])
            std::memcpy(vars.OutputBuffers[k] + vars.Written[k], data, size_t(values) * 4);
        vars.Written[k] += values;
    } catch (...) {
        // nothing may leave a callback into the filter's frames
    }
}

int32_t TDShowPlugin::Ticks(int samples) {
    return HostConvertSongPosition(false, samples);
}

} // namespace sidecar::dxhost
