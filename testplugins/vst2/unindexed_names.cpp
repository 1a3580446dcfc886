// sidecar_unindexed_names.dll: 2 parameters, 3 programs, no chunks, and no answer to
// effGetProgramNameIndexed: a host reads another program's name only by selecting it. A
// parameter change edits the current program in place. Stereo out = in.
//   programs "Alpha" 0.2 0.4, "Beta" 0.6 0.8, "Gamma" 1 0
#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kPrograms = 3, kParams = 2;
const char* const kNames[kPrograms] = {"Alpha", "Beta", "Gamma"};
const float kValues[kPrograms][kParams] = {{0.2f, 0.4f}, {0.6f, 0.8f}, {1.0f, 0.0f}};

const char* const kParamNames[kParams] = {"Drive", "Mix"};
const TBankPluginTraits kTraits = {FourCC("ScUN"), kParamNames, false, {"Sidecar Unindexed Names", nullptr}};

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    return host ? TBankPlugin<kPrograms, kParams>::Create(kTraits, kNames, kValues) : nullptr;
}
