#pragma once
// The side file beside a wrapped plug-in ("<name>.sidecar"): which 32-bit plug-in it presents, of
// what type, which bridge starts it and which shim library serves it. Plain text, one "key=value" per line,
// '#' starts a comment; written by `sidecar-host wrap`, read by the shim when the host loads it.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "host/loadrequest.h"

namespace sidecar {

class TSideFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TSideFile {
    std::string Plugin;      // the 32-bit plug-in (absolute, or relative to the shim's folder)
    int32_t PluginType = 0;  // kTypeVst2, kTypeVst3, kTypeDirectX, kTypeDirectXAlt (a DXi synth)
    bool HasShellId = false; // one sub-plug-in of a VST 2 shell
    int32_t ShellId = 0;
    bool HasClassId = false; // one class of a VST 3 module, or the DirectX class
    TClassId ClassId{};
    std::string Bridge; // Sidecar32.exe (absolute, or relative to the shim's folder)
    // SidecarShim64.dll, which the small per-plug-in file loads (absolute, or relative to the
    // folder); empty: beside that file.
    std::string Shim;
    // A VST 3 face: who it is to the host, told before the bridge runs (a host's scan asks the
    // factory without making an instance). Empty for a VST 2 face.
    struct TVst3Face {
        std::string ClassHex; // 32 hex digits
        std::string Name;
        std::string Vendor;
        std::string Version;
        std::string SubCategories;
        bool ReplacesVst2 = false;
        bool Instrument = false;
    } Vst3;
    // The bridge group the plug-in runs in (comms/groupblock.h); empty: a bridge of its own.
    std::string Group;
};

// Raises TSideFileError with the line that is wrong.
TSideFile ParseSideFile(const std::string& text);
std::string SideFileText(const TSideFile& file);

// "C:\dir\name.dll" -> "C:\dir\name.sidecar"
std::string SideFilePathFor(const std::string& modulePath);
// A path from the side file: kept when absolute, else taken from folder (with its trailing '\').
std::string ResolveBeside(const std::string& folder, const std::string& path);

} // namespace sidecar
