#pragma once
// One plug-in of a render: its bridge, its pins and settings, and one block through it with the
// audio as interleaved frames. A chain is a list of these, each taking the one before's output.
#include <cstdint>
#include <memory>
#include <vector>

#include "host/bridgehost.h"

namespace sidecar {

struct TRenderStage {
    std::unique_ptr<TBridgeHost> Host;
    ProcessSettings Settings{};
    bool PerPin = false;
    std::vector<int> InputPinChannels;
    std::vector<int> OutputPinChannels;
    int InputChannels = 0;
    int OutputChannels = 0;
};

// Loads toLoad into host and activates it for an offline render.
TRenderStage PrepareStage(std::unique_ptr<TBridgeHost> host, const TPluginToLoad& toLoad, int32_t rate,
                          int32_t blockSize, double tempo);

// One block at position through stage: input holds frames x inputChannels samples (the plug-in's
// input channel k takes channel k of it, wrapping around; none: silence); the result holds
// frames x stage.OutputChannels. events go in; the events the plug-in sent come back in returned.
std::vector<float> ProcessStageBlock(TRenderStage& stage, const std::vector<float>& input, int inputChannels,
                                     int32_t frames, int64_t position, double tempo,
                                     const std::vector<BridgeEvent>& events,
                                     std::vector<BridgeEvent>& returned);

} // namespace sidecar
