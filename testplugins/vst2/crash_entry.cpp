// sidecar_crash_entry.dll: the entry point stores through a null pointer read from a volatile
// variable (so the compiler can neither drop the store nor turn it into a trap).
#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {
int* volatile gTarget = nullptr;
} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback) {
    *gTarget = 1;
    return nullptr;
}
