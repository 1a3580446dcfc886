#pragma once
// What wrap and sync share: the files a wrapped plug-in is made of (a copy of the small loader of
// the 64-bit shim, and beside it the side file; for a VST 3 host inside a module folder with its
// description), found and written in one place.
#include <string>

#include "host/shim/core/sidefile.h"

namespace sidecar {

struct TWrapParts {
    std::string Loader; // SidecarLoader64.dll, copied for each wrapped plug-in
    std::string Shim;   // SidecarShim64.dll, named by the side file
    std::string Bridge; // Sidecar32.exe, named by the side file
};

// Beside this program (the bridge: bridgeOverride when given); raises TBridgeError when one is missing.
TWrapParts FindWrapParts(const std::string& bridgeOverride);

// What may stand in a file name.
std::string SafeFileName(std::string text);

// folder with a trailing backslash, created when missing.
std::string WrapFolder(const std::string& folder);

// Writes folder + name + ".dll" (a copy of the loader) and the side file with sideText beside it,
// each into a temporary file renamed into place; returns the .dll's path. Raises TBridgeError.
std::string WriteWrappedPlugin(const std::string& folder, const std::string& name,
                               const std::string& sideText, const TWrapParts& parts);

// What a load or a scan found of a plug-in, for its VST 3 face.
struct TVst3Source {
    int32_t PluginType = 0;
    bool HasClassId = false; // a VST 3 class, or the DirectX class
    TClassId ClassId{};
    int32_t UniqueId = 0;
    std::string Name;
    std::string Vendor;
    std::string Version;
    std::string Category;
    bool Synth = false;
    std::string FileName; // the wrapped name, for a plug-in without a name of its own
};

// Who the wrapped plug-in is to a VST 3 host: a VST 2 plug-in's class id as hosts derive it from
// its unique id and name, a VST 3 plug-in's own (or, without one, a stable id from its name), a
// DirectX plug-in's derived from its COM class.
TSideFile::TVst3Face Vst3FaceFor(const TVst3Source& source);
// The moduleinfo.json of a module folder with that face.
std::string ModuleInfoFor(const TSideFile::TVst3Face& face);
// folder + name + ".vst3\Contents\x86_64-win\" + name + ".vst3"
std::string WrappedModulePath(const std::string& folder, const std::string& name);
// Removes a module folder that WriteWrappedVst3Module wrote, with the log a shim wrote into it.
void RemoveWrappedVst3Module(const std::string& folder, const std::string& name);

// Writes the VST 3 module folder folder + name + ".vst3": Contents/x86_64-win/NAME.vst3 (a copy of
// the loader) with the side file beside it, and moduleInfo as Contents/moduleinfo.json and
// Contents/Resources/moduleinfo.json (where newer hosts look). Returns the module file's path.
// Raises TBridgeError.
std::string WriteWrappedVst3Module(const std::string& folder, const std::string& name,
                                   const std::string& sideText, const std::string& moduleInfo,
                                   const TWrapParts& parts);

} // namespace sidecar
