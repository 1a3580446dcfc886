#pragma once
// The one place that knows every plug-in standard: a load request's type code chooses the wrapper.
#include <functional>
#include <memory>

#include "plugmodel/baseaudioplugin.h"

namespace sidecar {

using TPluginFactory = std::function<std::unique_ptr<TBaseAudioPlugin>(
    int32_t pluginType, TAudioPluginHostIf& host, const PluginLoadId& id,
    const PluginLoadSettings& settings)>;

// The product's wrappers by type code (0/4 VST 2, 1/5 DirectX, 7/8 VST 3); none for other codes.
std::unique_ptr<TBaseAudioPlugin> CreateWrapperForType(int32_t pluginType, TAudioPluginHostIf& host,
                                                       const PluginLoadId& id,
                                                       const PluginLoadSettings& settings);

} // namespace sidecar
