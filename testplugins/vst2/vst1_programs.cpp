// sidecar_vst1_programs.dll: a plug-in of the first interface version (effGetVstVersion answers
// 1): 2 parameters, 4 programs, no chunks, and none of the later opcodes (no indexed program
// names, no effCanDo). A parameter change edits the current program in place. Stereo out = in.
//   programs "First" 0.1 0.2, "Second" 0.3 0.4, "Third" 0.5 0.6, "Fourth" 0.7 0.8
#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kPrograms = 4, kParams = 2;
const char* const kNames[kPrograms] = {"First", "Second", "Third", "Fourth"};
const float kValues[kPrograms][kParams] = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}, {0.7f, 0.8f}};

const char* const kParamNames[kParams] = {"Volume", "Pan"};
const TBankPluginTraits kTraits = {FourCC("ScV1"), kParamNames, false, {nullptr, nullptr}, true};

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    return host ? TBankPlugin<kPrograms, kParams>::Create(kTraits, kNames, kValues) : nullptr;
}
