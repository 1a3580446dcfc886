// The file `sidecar-host wrap` writes for each plug-in (NAME.dll for a VST 2 host, NAME.vst3 in a
// module folder for a VST 3 host: the same file serves both). It stays this small so that a process
// holds one copy of the shim however many plug-ins a project wraps, and so that an update of the
// shim needs no re-wrapping: it finds SidecarShim64.dll (the side file's "shim=", else beside
// this file, else beside the bridge), loads it for the life of the process and hands it the host
// and this file's own path, from which the shim reads the side file and names its log.
#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

#include "host/shim/shimexports.h"

namespace {

HMODULE gModule = nullptr;

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH * 2] = {};
    DWORD length = GetModuleFileNameA(module, path, DWORD(sizeof path - 1));
    return std::string(path, length);
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string WithExtension(const std::string& path, const char* extension) {
    size_t slash = path.find_last_of("\\/"), dot = path.find_last_of('.');
    bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasDot ? path.substr(0, dot) : path) + extension;
}

bool IsAbsolute(const std::string& path) {
    return (path.size() > 1 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

std::string Trim(std::string text) {
    const char* space = " \t\r\n";
    text.erase(0, text.find_first_not_of(space));
    size_t last = text.find_last_not_of(space);
    text.erase(last == std::string::npos ? 0 : last + 1);
    return text;
}

// One "key=value" of the side file; empty when it is not there.
std::string SideFileValue(const std::string& sidePath, const char* key) {
    FILE* file = std::fopen(sidePath.c_str(), "rb");
    if (!file) return std::string();
    std::string value;
    char line[2048];
    while (std::fgets(line, sizeof line, file)) {
        std::string text = Trim(line);
        size_t equals = text.find('=');
        if (text.empty() || text[0] == '#' || equals == std::string::npos) continue;
        if (Trim(text.substr(0, equals)) == key) value = Trim(text.substr(equals + 1));
    }
    std::fclose(file);
    return value;
}

bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Without the shim nothing can answer for the plug-in: the reason goes where the shim's own
// reports go (NAME.log beside this file, and the debugger output).
void Report(const std::string& ownPath, const std::string& text) {
    std::string line = "Sidecar: " + text + "\r\n";
    OutputDebugStringA(line.c_str());
    if (FILE* log = std::fopen(WithExtension(ownPath, ".log").c_str(), "ab")) {
        std::fputs(line.c_str(), log);
        std::fclose(log);
    }
}

std::string FindShim(const std::string& ownPath) {
    const std::string folder = FolderOf(ownPath), sidePath = WithExtension(ownPath, ".sidecar");
    std::string named = SideFileValue(sidePath, "shim");
    if (!named.empty()) return IsAbsolute(named) ? named : folder + named;
    std::string beside = folder + sidecar::shim::kShimFileName;
    if (FileExists(beside)) return beside;
    std::string bridge = SideFileValue(sidePath, "bridge");
    if (!bridge.empty())
        return FolderOf(IsAbsolute(bridge) ? bridge : folder + bridge) + sidecar::shim::kShimFileName;
    return beside;
}

// One of the shim's entry points (kShimCreateName, kShimFactoryName); null, and the reason
// reported, when there is none.
void* LoadShim(const std::string& ownPath, const char* entryName) {
    static HMODULE loaded = nullptr;
    if (loaded) {
        void* proc = reinterpret_cast<void*>(GetProcAddress(loaded, entryName));
        if (!proc) Report(ownPath, std::string("the shim has no ") + entryName);
        return proc;
    }
    const std::string sidePath = WithExtension(ownPath, ".sidecar");
    if (!FileExists(sidePath)) {
        Report(ownPath, "the side file " + sidePath + " is missing; the plug-in has nothing to run");
        return nullptr;
    }
    const std::string path = FindShim(ownPath);
    HMODULE shim = LoadLibraryA(path.c_str());
    if (!shim) {
        Report(ownPath, "cannot load the shim " + path + " (error " + std::to_string(GetLastError()) + ")");
        return nullptr;
    }
    void* proc = reinterpret_cast<void*>(GetProcAddress(shim, entryName));
    if (!proc) {
        Report(ownPath, path + " is no shim of this version (it has no " + entryName + ")");
        FreeLibrary(shim);
        return nullptr;
    }
    // Kept for the life of the process: windows and threads of the shim may outlive any one plug-in.
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(proc), &pinned);
    loaded = shim;
    return proc;
}

sidecar::vst2::AEffect* Create(sidecar::vst2::audioMasterCallback host) {
    if (!host) return nullptr;
    const std::string ownPath = ModulePath(gModule);
    auto create =
        reinterpret_cast<sidecar::shim::ShimCreateProc>(LoadShim(ownPath, sidecar::shim::kShimCreateName));
    return create ? create(host, ownPath.c_str(), sidecar::shim::kShimInterfaceVersion) : nullptr;
}

// One factory for the life of the module, as VST 3 hosts expect; each caller gets a reference.
sidecar::vst3::IPluginFactory* Factory() {
    static sidecar::vst3::IPluginFactory* factory = nullptr;
    if (!factory) {
        const std::string ownPath = ModulePath(gModule);
        auto make = reinterpret_cast<sidecar::shim::ShimFactoryProc>(
            LoadShim(ownPath, sidecar::shim::kShimFactoryName));
        factory = make ? make(ownPath.c_str(), sidecar::shim::kShimInterfaceVersion) : nullptr;
        if (!factory) return nullptr;
    }
    factory->addRef();
    return factory;
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        gModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" __declspec(dllexport) sidecar::vst2::AEffect* VSTPluginMain(
    sidecar::vst2::audioMasterCallback host) {
    return Create(host);
}

extern "C" __declspec(dllexport) sidecar::vst3::IPluginFactory* SIDECAR_VST3_CALL GetPluginFactory() {
    return Factory();
}

// A VST 3 host calls these around the module's use; the shim holds nothing per module to set up.
extern "C" __declspec(dllexport) bool SIDECAR_VST3_CALL InitDll() {
    return true;
}

extern "C" __declspec(dllexport) bool SIDECAR_VST3_CALL ExitDll() {
    return true;
}
