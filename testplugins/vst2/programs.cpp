// sidecar_programs.dll: 3 parameters, 2 programs, no chunks, indexed program names. A parameter
// change edits the current program in place (programbank.h). Stereo out = in.
//   program 0 "Warm Pad":    0.25, 0.5, 0.75
//   program 1 "Bright Lead": 0.125, 0.375, 1
#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kPrograms = 2, kParams = 3;
const char* const kNames[kPrograms] = {"Warm Pad", "Bright Lead"};
const float kValues[kPrograms][kParams] = {{0.25f, 0.5f, 0.75f}, {0.125f, 0.375f, 1.0f}};
const char* const kParamNames[kParams] = {"Cutoff", "Width", "Level"};

const TBankPluginTraits kTraits = {FourCC("ScPr"), kParamNames, true, {"Sidecar Programs", kTestVendor}};

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    return host ? TBankPlugin<kPrograms, kParams>::Create(kTraits, kNames, kValues) : nullptr;
}
