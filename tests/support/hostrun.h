#pragma once
// sidecar-host run as a user runs it, with its stdout and stderr read back from files.
#include <string>
#include <vector>

#include <windows.h>

namespace sidecar {

struct THostRun {
    DWORD ExitCode = 0;
    std::string Out;
    std::string Err;
};

// Test processes run side by side in one Wine prefix: names carry the process, a counter and the time.
std::string UniqueTempPath(const std::string& name);

// Runs sidecar-host.exe from this program's folder; waits up to four minutes.
THostRun RunSidecarHost(const std::vector<std::string>& arguments);

} // namespace sidecar
