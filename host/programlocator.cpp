#include "host/programlocator.h"

#include <vector>

#include <windows.h>

namespace sidecar {

namespace {
bool FileExists(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string WithBackslash(std::string folder) {
    for (char& c : folder)
        if (c == '/') c = '\\';
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    return folder;
}
} // namespace

std::string OwnFolder() {
    std::vector<char> buffer(32768);
    DWORD length = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
    std::string path(buffer.data(), length);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FindCompanionProgram(const std::string& fileName) {
    std::vector<std::string> folders;
    char environment[32768];
    DWORD length = GetEnvironmentVariableA("SIDECAR_BIN32", environment, sizeof environment);
    if (length > 0 && length < sizeof environment) folders.push_back(WithBackslash(environment));
    folders.push_back(OwnFolder());
#ifdef SIDECAR_WIN32_BIN
    // Build trees are reached through Wine's Z: drive.
    folders.push_back(WithBackslash(std::string("Z:") + SIDECAR_WIN32_BIN));
#endif
    for (const std::string& folder : folders)
        if (FileExists(folder + fileName)) return folder + fileName;
    return std::string();
}

} // namespace sidecar
