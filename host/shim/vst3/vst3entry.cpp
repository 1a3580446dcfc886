// The VST 3 face's way in: the factory the small per-plug-in module asks the shim library for.
// No exception may leave through the host's frames.
#include <cstring>
#include <new>

#include "host/shim/shimexports.h"
#include "host/shim/vst3/vst3factory.h"

namespace sidecar::vst3 {

bool SameIid(const void* a, const TIid& b) {
    return a && std::memcmp(a, b.Bytes, 16) == 0;
}

} // namespace sidecar::vst3

extern "C" __declspec(dllexport) sidecar::vst3::IPluginFactory* SidecarShimFactory(const char* wrappedPath,
                                                                                   int32_t interfaceVersion) {
    if (!wrappedPath || interfaceVersion != sidecar::shim::kShimInterfaceVersion) return nullptr;
    try {
        return new sidecar::shim::TVst3Factory(wrappedPath);
    } catch (...) {
        return nullptr;
    }
}
