#pragma once
// What the shim library exports for the small per-plug-in file that loads it: one function that
// makes a plug-in for a host, given the path of the file the host loaded (the side file and the
// log are named after it) and the version of this interface the caller speaks.
#include <cstdint>

#include "vst2/vst2abi.h"

namespace sidecar::shim {

constexpr const char* kShimFileName = "SidecarShim64.dll";
constexpr const char* kShimCreateName = "SidecarShimCreate";
constexpr int32_t kShimInterfaceVersion = 1;

using ShimCreateProc = vst2::AEffect* (*)(vst2::audioMasterCallback host, const char* wrappedPath,
                                          int32_t interfaceVersion);

} // namespace sidecar::shim
