// The editor: not offered through the shim yet (effFlagsHasEditor stays clear), so hosts never
// ask; the opcodes answer "no editor".
#include "host/shim/shimplugin.h"

namespace sidecar::shim {

VstIntPtr TShimPlugin::EditOpen(HWND) {
    return 0;
}

void TShimPlugin::EditClose() {}

VstIntPtr TShimPlugin::EditGetRect(ERect** rect) {
    if (rect) *rect = nullptr;
    return 0;
}

VstIntPtr TShimPlugin::EditIdle() {
    return 0;
}

} // namespace sidecar::shim
