#pragma once
// What the shim library exports for the small per-plug-in file that loads it: one function per
// face that makes a plug-in for a host (a VST 2 AEffect, a VST 3 factory), given the path of the
// file the host loaded (the side file and the log are named after it) and the version of this
// interface the caller speaks.
#include <cstdint>

#include "vst2/vst2abi.h"
#include "vst3/vst3abi.h"

namespace sidecar::shim {

constexpr const char* kShimFileName = "SidecarShim64.dll";
constexpr const char* kShimCreateName = "SidecarShimCreate";
constexpr int32_t kShimInterfaceVersion = 1;

using ShimCreateProc = vst2::AEffect* (*)(vst2::audioMasterCallback host, const char* wrappedPath,
                                          int32_t interfaceVersion);

// The VST 3 face: the factory of one wrapped plug-in's module, with one reference for the caller.
constexpr const char* kShimFactoryName = "SidecarShimFactory";
using ShimFactoryProc = vst3::IPluginFactory* (*)(const char* wrappedPath, int32_t interfaceVersion);

} // namespace sidecar::shim
