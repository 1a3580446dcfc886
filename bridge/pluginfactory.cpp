#include "bridge/pluginfactory.h"

#include "comms/wirerecords.h"
#include "dxhost/dshowplugin.h"
#include "vst2/vstplugin.h"
#include "vst3/vst3plugin.h"

namespace sidecar {

std::unique_ptr<TBaseAudioPlugin> CreateWrapperForType(int32_t pluginType, TAudioPluginHostIf& host,
                                                       const PluginLoadId& id,
                                                       const PluginLoadSettings& settings) {
    switch (pluginType) {
    case kTypeVst2:
    case kTypeVst2Alt:
        return std::make_unique<vst2::TVSTPlugin>(&host, id, settings, id.ShellPluginId);
    case kTypeDirectX:
    case kTypeDirectXAlt:
        return std::make_unique<dxhost::TDShowPlugin>(&host, id, settings);
    case kTypeVst3:
    case kTypeVst3Alt:
        return std::make_unique<vst3::TVST3Plugin>(&host, id, settings);
    default:
        return nullptr;
    }
}

} // namespace sidecar
