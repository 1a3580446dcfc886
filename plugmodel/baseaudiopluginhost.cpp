#include "plugmodel/baseaudiopluginhost.h"

#include <cstring>

namespace sidecar {

void TBaseAudioPluginHost::GetTimeInfo(int, HostTimeInfo& info) {
    std::memset(&info, 0, sizeof info);
}

} // namespace sidecar
