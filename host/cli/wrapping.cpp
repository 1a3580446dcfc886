#include "host/cli/wrapping.h"

#include <cstdint>
#include <cstring>

#include <windows.h>

#include "host/bridgeconnection.h"
#include "host/cli/scancache.h"
#include "host/programlocator.h"
#include "host/shim/shimexports.h"

namespace sidecar {

TWrapParts FindWrapParts(const std::string& bridgeOverride) {
    TWrapParts parts;
    parts.Bridge = bridgeOverride.empty() ? FindCompanionProgram("Sidecar32.exe") : bridgeOverride;
    if (parts.Bridge.empty())
        throw TBridgeError("Sidecar32.exe not found (give --bridge PATH or set SIDECAR_BIN32)");
    parts.Shim = OwnFolder() + shim::kShimFileName;
    parts.Loader = OwnFolder() + "SidecarLoader64.dll";
    for (const std::string& needed : {parts.Shim, parts.Loader})
        if (GetFileAttributesA(needed.c_str()) == INVALID_FILE_ATTRIBUTES)
            throw TBridgeError(needed + " does not exist beside sidecar-host");
    return parts;
}

std::string SafeFileName(std::string text) {
    for (char& c : text)
        if (std::strchr("\\/:*?\"<>|", c) || uint8_t(c) < 0x20) c = '_';
    return text;
}

std::string WrapFolder(const std::string& folder) {
    std::string path = folder;
    if (!path.empty() && path.back() != '\\') path += '\\';
    CreateFolderOf(path + "x");
    return path;
}

namespace {

// The loader copied to target through a temporary file renamed into place, and the side file beside it.
void WriteLoaderAndSideFile(const std::string& target, const std::string& sideText, const TWrapParts& parts) {
    const std::string copy = target + ".tmp" + std::to_string(GetCurrentProcessId());
    if (!CopyFileA(parts.Loader.c_str(), copy.c_str(), FALSE) ||
        !MoveFileExA(copy.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DWORD error = GetLastError();
        DeleteFileA(copy.c_str());
        throw TBridgeError("Cannot write " + target + " (error " + std::to_string(error) + ")");
    }
    const std::string sidePath = SideFilePathFor(target);
    if (!ReplaceFileText(sidePath, sideText)) throw TBridgeError("Cannot write " + sidePath);
}

} // namespace

std::string WriteWrappedPlugin(const std::string& folder, const std::string& name,
                               const std::string& sideText, const TWrapParts& parts) {
    const std::string target = folder + name + ".dll";
    WriteLoaderAndSideFile(target, sideText, parts);
    return target;
}

std::string WriteWrappedVst3Module(const std::string& folder, const std::string& name,
                                   const std::string& sideText, const std::string& moduleInfo,
                                   const TWrapParts& parts) {
    const std::string contents = folder + name + ".vst3\\Contents\\";
    const std::string target = contents + "x86_64-win\\" + name + ".vst3";
    if (!CreateFolderOf(target) || !CreateFolderOf(contents + "Resources\\x"))
        throw TBridgeError("Cannot make the folder " + contents);
    WriteLoaderAndSideFile(target, sideText, parts);
    for (const std::string& path : {contents + "moduleinfo.json", contents + "Resources\\moduleinfo.json"})
        if (!ReplaceFileText(path, moduleInfo)) throw TBridgeError("Cannot write " + path);
    return target;
}

} // namespace sidecar
