#pragma once
#include <string>

namespace sidecar {

// Finds a 32-bit companion program (the bridge, the channel peer): in the folder named by the
// environment variable SIDECAR_BIN32, beside this program, then in the build's 32-bit output
// folder. Returns an empty string when none exists.
std::string FindCompanionProgram(const std::string& fileName);

// The folder of this program, with a trailing backslash.
std::string OwnFolder();

} // namespace sidecar
