#include "bridge/pluginfactory.h"

#include "comms/wirerecords.h"

namespace sidecar {

std::unique_ptr<TBaseAudioPlugin> CreateWrapperForType(int32_t pluginType, TAudioPluginHostIf&,
                                                       const PluginLoadId&, const PluginLoadSettings&) {
    switch (pluginType) {
    case kTypeVst2:
    case kTypeVst2Alt:
    case kTypeDirectX:
    case kTypeDirectXAlt:
    case kTypeVst3:
    case kTypeVst3Alt:
        // The wrappers of these standards join here as they are built.
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace sidecar
