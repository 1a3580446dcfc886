#pragma once
// One load of a scan: the plug-in in a bridge of its own, within a time limit, and what came of
// it. A bridge past its limit is ended; a window it had open then (a licence dialog, a message box)
// is named in the result. Why a load failed comes from the bridge's own log, which each scan
// bridge writes into a temporary file of its own.
#include <string>
#include <vector>

#include <windows.h>

#include "host/cli/scanrecord.h"
#include "host/loadrequest.h"

namespace sidecar {

struct TScanLimits {
    std::string BridgePath; // empty: the usual search
    DWORD LoadTimeoutMs = 20000;
};

struct TScanLoad {
    TScannedPlugin Plugin;                   // status and, when loaded, the description
    std::vector<TShellEntryInfo> SubPlugins; // a shell's sub-plug-ins, a module's classes
};

TScanLoad LoadForScan(const TPluginToLoad& toLoad, const TScanLimits& limits);

// The title of a visible top-level window of process processId (dialogs first); empty when none.
std::string OpenWindowTitle(DWORD processId);

} // namespace sidecar
