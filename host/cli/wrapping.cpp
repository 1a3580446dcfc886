#include "host/cli/wrapping.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <windows.h>

#include "host/bridgeconnection.h"
#include "host/cli/scancache.h"
#include "host/programlocator.h"
#include "host/shim/shimexports.h"
#include "host/shim/vst3/vst3identity.h"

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

TSideFile::TVst3Face Vst3FaceFor(const TVst3Source& source) {
    TSideFile::TVst3Face face;
    shim::TVst3ClassId id{};
    if (source.PluginType == kTypeVst3) {
        if (source.HasClassId) {
            std::copy(source.ClassId.begin(), source.ClassId.end(), id.begin());
        } else {
            // The module's one class is not told by the bridge: a stable id of our own.
            std::array<uint8_t, 16> seed{};
            const std::string name = source.Name + "|" + source.FileName;
            for (size_t i = 0; i < name.size(); ++i)
                seed[i % 16] = uint8_t(seed[i % 16] * 31 + uint8_t(name[i]));
            id = shim::DirectXClassId(seed);
        }
    } else if (source.PluginType == kTypeDirectX || source.PluginType == kTypeDirectXAlt) {
        id = shim::DirectXClassId(source.ClassId);
    } else {
        id = shim::Vst2CompatibleClassId(source.UniqueId, source.Name);
        face.ReplacesVst2 = true;
    }
    face.ClassHex = shim::ClassIdHex(id);
    face.Name = source.Name.empty() ? source.FileName : source.Name;
    face.Vendor = source.Vendor.empty() ? "Sidecar" : source.Vendor;
    face.Version = source.Version.empty() ? "1.0.0" : source.Version;
    face.Instrument = source.Synth;
    face.SubCategories = shim::SubCategoriesFor(source.Synth, source.Category);
    return face;
}

std::string ModuleInfoFor(const TSideFile::TVst3Face& face) {
    shim::TVst3ModuleIdentity identity;
    identity.Name = face.Name;
    identity.Vendor = face.Vendor;
    identity.Version = face.Version;
    identity.SubCategories = face.SubCategories;
    shim::ParseClassIdHex(face.ClassHex, identity.ClassId);
    identity.ReplacesVst2 = face.ReplacesVst2;
    return shim::ModuleInfoJson(identity);
}

std::string WrappedModulePath(const std::string& folder, const std::string& name) {
    return folder + name + ".vst3\\Contents\\x86_64-win\\" + name + ".vst3";
}

void RemoveWrappedVst3Module(const std::string& folder, const std::string& name) {
    const std::string contents = folder + name + ".vst3\\Contents\\";
    const std::string module = WrappedModulePath(folder, name);
    const std::string stem = module.substr(0, module.size() - 5);
    for (const std::string& file : {module, stem + ".sidecar", stem + ".log", contents + "moduleinfo.json",
                                    contents + "Resources\\moduleinfo.json"})
        DeleteFileA(file.c_str());
    for (const std::string& inner : {contents + "x86_64-win", contents + "Resources",
                                     contents.substr(0, contents.size() - 1), folder + name + ".vst3"})
        RemoveDirectoryA(inner.c_str());
}

std::string WriteWrappedVst3Module(const std::string& folder, const std::string& name,
                                   const std::string& sideText, const std::string& moduleInfo,
                                   const TWrapParts& parts) {
    const std::string contents = folder + name + ".vst3\\Contents\\";
    const std::string target = WrappedModulePath(folder, name);
    if (!CreateFolderOf(target) || !CreateFolderOf(contents + "Resources\\x"))
        throw TBridgeError("Cannot make the folder " + contents);
    WriteLoaderAndSideFile(target, sideText, parts);
    for (const std::string& path : {contents + "moduleinfo.json", contents + "Resources\\moduleinfo.json"})
        if (!ReplaceFileText(path, moduleInfo)) throw TBridgeError("Cannot write " + path);
    return target;
}

} // namespace sidecar
