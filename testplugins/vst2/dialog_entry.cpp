// sidecar_dialog_entry.dll: the entry point shows a modal message box (a licence reminder) and waits
// for the user before it creates the plug-in, as copy-protected plug-ins do. Nobody answers it in a
// scan.
#include <windows.h>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback) {
    MessageBoxA(nullptr, "This copy is not registered yet.", "Sidecar Licence Check", MB_OK | MB_ICONWARNING);
    return nullptr;
}
