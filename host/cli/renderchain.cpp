#include "host/cli/renderchain.h"

namespace sidecar {

TRenderStage PrepareStage(std::unique_ptr<TBridgeHost> host, const TPluginToLoad& toLoad, int32_t rate,
                          int32_t blockSize, double tempo) {
    TRenderStage stage;
    const TPluginDescription& d = host->Load(toLoad);
    stage.PerPin = d.PerPin();
    stage.OutputChannels = d.OutputChannels();
    if (stage.OutputChannels <= 0)
        throw TBridgeError("The plug-in " + toLoad.DisplayName + " has no audio outputs to render");
    for (const TPinDescription& pin : d.Inputs) {
        stage.InputPinChannels.push_back(pin.Channels);
        stage.InputChannels += pin.Channels;
    }
    for (const TPinDescription& pin : d.Outputs)
        stage.OutputPinChannels.push_back(pin.Channels);
    stage.Settings = DefaultSettings(d, rate, blockSize, tempo);
    stage.Settings.ProcessFlags = 2; // offline
    host->Activate(stage.Settings);
    stage.Host = std::move(host);
    return stage;
}

std::vector<float> ProcessStageBlock(TRenderStage& stage, const std::vector<float>& input, int inputChannels,
                                     int32_t frames, int64_t position, double tempo,
                                     const std::vector<BridgeEvent>& events,
                                     std::vector<BridgeEvent>& returned) {
    const int32_t rate = stage.Settings.SampleRate;
    TProcessRequest request;
    request.Settings = stage.Settings;
    request.Settings.SongPosition = int32_t(position);
    request.Settings.Transport = kTransportPlaying | (position == 0 ? kTransportJumped : 0);
    request.TimeInfo.PositionQuarters = double(position) / rate * tempo / 60.0;
    request.TimeInfo.ClockInterval = int32_t(rate * 60.0 / tempo / 24.0);
    request.PerPin = stage.PerPin;
    request.Frames = frames;
    request.Events = events;

    auto sourceSample = [&](int32_t frame, int channel) {
        if (inputChannels <= 0) return 0.0f;
        return input[size_t(frame) * size_t(inputChannels) + size_t(channel % inputChannels)];
    };
    int channel = 0;
    for (int pinChannels : stage.InputPinChannels) {
        if (stage.PerPin) {
            std::vector<float> buffer(size_t(frames) * size_t(pinChannels));
            for (int32_t f = 0; f < frames; ++f)
                for (int c = 0; c < pinChannels; ++c)
                    buffer[size_t(f) * size_t(pinChannels) + size_t(c)] = sourceSample(f, channel + c);
            request.Inputs.push_back(std::move(buffer));
        } else {
            for (int c = 0; c < pinChannels; ++c) {
                std::vector<float> buffer(static_cast<size_t>(frames));
                for (int32_t f = 0; f < frames; ++f)
                    buffer[size_t(f)] = sourceSample(f, channel + c);
                request.Inputs.push_back(std::move(buffer));
            }
        }
        channel += pinChannels;
    }
    for (int pinChannels : stage.OutputPinChannels) {
        if (stage.PerPin)
            request.OutputSizes.push_back(size_t(frames) * size_t(pinChannels));
        else
            request.OutputSizes.insert(request.OutputSizes.end(), size_t(pinChannels), size_t(frames));
    }

    TProcessReply reply = stage.Host->Process(request);
    std::vector<float> output(size_t(frames) * size_t(stage.OutputChannels), 0.0f);
    int outChannel = 0;
    size_t buffer = 0;
    for (int pinChannels : stage.OutputPinChannels) {
        for (int32_t f = 0; f < frames; ++f)
            for (int c = 0; c < pinChannels; ++c)
                output[size_t(f) * size_t(stage.OutputChannels) + size_t(outChannel + c)] =
                    stage.PerPin ? reply.Outputs[buffer][size_t(f) * size_t(pinChannels) + size_t(c)]
                                 : reply.Outputs[buffer + size_t(c)][size_t(f)];
        buffer += stage.PerPin ? 1 : size_t(pinChannels);
        outChannel += pinChannels;
    }
    returned = std::move(reply.Events);
    return output;
}

} // namespace sidecar
