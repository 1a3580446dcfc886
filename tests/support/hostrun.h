#pragma once
// sidecar-host run as a user runs it, with its stdout and stderr read back from files.
#include <utility>
#include <string>
#include <vector>

#include <windows.h>

namespace sidecar {

struct THostRun {
    DWORD ExitCode = 0;
    std::string Out;
    std::string Err;
};

// A file as it stands, read while others may still write it; empty when it cannot be opened.
std::string ReadFileText(const std::string& path);

// Test processes run side by side in one Wine prefix: names carry the process, a counter and the time.
std::string UniqueTempPath(const std::string& name);

// Runs sidecar-host.exe from this program's folder; waits up to four minutes.
THostRun RunSidecarHost(const std::vector<std::string>& arguments);

// Runs any program the same way; a run still going after four minutes is ended (exit code
// STILL_ACTIVE). environment: NAME=VALUE pairs set for this run only.
THostRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::pair<std::string, std::string>>& environment = {});

} // namespace sidecar
