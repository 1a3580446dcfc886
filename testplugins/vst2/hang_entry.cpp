// sidecar_hang_entry.dll: the entry point never returns, as a plug-in does that waits for a licence
// server or a device that is not there. Only ending its process stops it.
#include <windows.h>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback) {
    for (;;)
        Sleep(50);
}
