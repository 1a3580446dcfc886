#pragma once
// What the command line is given as a plug-in: the type guessed from the name, a check that the
// file is a 32-bit Windows module before a bridge is started for it, class ids of DirectX
// plug-ins, and paths the bridge can open.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/loadrequest.h"

namespace sidecar {

class TPluginFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "vst2", "vst3", "dx", "dxi" (a DXi synth) -> the load request's type code; false for anything else.
bool ParsePluginType(const std::string& text, int32_t& type);
// From the extension: .dll is VST 2, .vst3 is VST 3; false when it says nothing.
bool GuessPluginType(const std::string& path, int32_t& type);

// Raises with a one-line reason when path is missing or cannot be a 32-bit plug-in module.
// Messages name the file as shownAs when it is given (the path the user typed).
void CheckPluginModule(const std::string& path, int32_t type, const std::string& shownAs = std::string());

// "{01234567-89AB-CDEF-0123-456789ABCDEF}" (braces optional) in memory order of a GUID.
bool ParseClassId(const std::string& text, TClassId& id);

// The GUID text of a class id, "{01234567-89AB-CDEF-0123-456789ABCDEF}".
std::string ClassIdText(const TClassId& id);

// The module a VST 3 path names: a folder in the VST 3 module layout (Name.vst3) holds its 32-bit
// module at Name.vst3\Contents\x86-win\Name.vst3; any other path is the module itself.
std::string Vst3ModuleOf(const std::string& windowsPath);

// An absolute Windows path; a Unix path (/work/...) is reached through Wine's Z: drive.
std::string ToWindowsPath(const std::string& path);

} // namespace sidecar
