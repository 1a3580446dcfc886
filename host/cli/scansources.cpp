#include "host/cli/scansources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include <windows.h>

#include "comms/wirerecords.h"
#include "host/cli/scancache.h"
#include "host/dxregistry.h"
#include "host/pluginfile.h"

namespace sidecar {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && LowerText(text.substr(text.size() - end.size())) == end;
}

std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string EnvironmentText(const char* name) {
    char value[MAX_PATH];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Plug-ins below folder; depth bounds a folder that links back into itself.
void WalkFolder(const std::string& folder, std::map<std::string, TScanSource>& found, int depth) {
    if (depth > 16) return;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> subFolders;
    do {
        std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        std::string path = folder + "\\" + name;
        bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (EndsWith(name, ".vst3")) {
            // A module folder holds its 32-bit module at Contents\x86-win\Name.vst3.
            TScanSource source = FileSource(isFolder ? Vst3ModuleOf(path) : path, kTypeVst3);
            // A folder without a 32-bit module is listed as itself, so the table says so.
            if (source.Size < 0) source = FileSource(path, kTypeVst3);
            found[LowerText(source.Key)] = source;
        } else if (isFolder) {
            subFolders.push_back(path);
        } else if (EndsWith(name, ".dll")) {
            TScanSource source = FileSource(path, kTypeVst2);
            found[LowerText(source.Key)] = source;
        }
    } while (FindNextFileA(search, &entry));
    FindClose(search);
    for (const std::string& sub : subFolders)
        WalkFolder(sub, found, depth + 1);
}

} // namespace

void ReadFileStamp(TScanSource& source) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (source.Path.empty() || !GetFileAttributesExA(source.Path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        source.Size = -1;
        source.Modified.clear();
        return;
    }
    source.Size = int64_t(uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
    source.Modified =
        UtcText(uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime);
}

TScanSource FileSource(const std::string& windowsPath, int32_t pluginType) {
    TScanSource source;
    source.Key = windowsPath;
    source.Path = windowsPath;
    source.PluginType = pluginType;
    ReadFileStamp(source);
    return source;
}

TScanSource DirectXSource(const std::string& classId) {
    TClassId id;
    ParseClassId(classId, id);
    TScanSource source;
    source.Key = ClassIdText(id);
    source.PluginType = kTypeDirectX;
    for (const TRegisteredFilter& filter : RegisteredDirectShowFilters(true))
        if (LowerText(filter.ClassId) == LowerText(source.Key)) source.Path = filter.Server;
    ReadFileStamp(source);
    return source;
}

std::vector<std::string> DefaultPluginFolders() {
    std::vector<std::string> candidates;
    // Where installers of 32-bit VST 2 plug-ins record their folder.
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\VST", 0, KEY_READ | KEY_WOW64_32KEY, &key) ==
        ERROR_SUCCESS) {
        char value[MAX_PATH] = "";
        DWORD size = sizeof value - 1, type = 0;
        if (RegQueryValueExA(key, "VSTPluginsPath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ))
            candidates.push_back(std::string(value, strnlen(value, size)));
        RegCloseKey(key);
    }
    std::string programs = EnvironmentText("ProgramFiles(x86)");
    std::string common = EnvironmentText("CommonProgramFiles(x86)");
    if (!programs.empty())
        for (const char* sub : {"\\VstPlugins", "\\Steinberg\\VstPlugins", "\\VST2", "\\Common Files\\VST2"})
            candidates.push_back(programs + sub);
    if (!common.empty())
        for (const char* sub : {"\\VST2", "\\Steinberg\\VST2", "\\VST3"})
            candidates.push_back(common + sub);
    std::vector<std::string> folders;
    for (const std::string& folder : candidates) {
        bool seen = false;
        for (const std::string& known : folders)
            seen = seen || LowerText(known) == LowerText(folder);
        if (!seen && IsFolder(folder)) folders.push_back(folder);
    }
    return folders;
}

std::vector<TScanSource> SourcesFromArguments(const std::vector<std::string>& arguments) {
    std::map<std::string, TScanSource> found;
    std::vector<std::string> places = arguments;
    bool defaults = places.empty();
    if (defaults) places = DefaultPluginFolders();
    for (const std::string& argument : places) {
        TClassId id;
        if (ParseClassId(argument, id)) {
            TScanSource source = DirectXSource(argument);
            found[LowerText(source.Key)] = source;
            continue;
        }
        std::string path = ToWindowsPath(argument);
        while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
            path.pop_back();
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            throw std::runtime_error(argument + ": no such file or folder");
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            int32_t type = kTypeVst2;
            GuessPluginType(path, type);
            TScanSource source = FileSource(path, type);
            found[LowerText(source.Key)] = source;
        } else if (EndsWith(path, ".vst3")) {
            TScanSource source = FileSource(Vst3ModuleOf(path), kTypeVst3);
            if (source.Size < 0) source = FileSource(path, kTypeVst3);
            found[LowerText(source.Key)] = source;
        } else {
            WalkFolder(path, found, 0);
        }
    }
    if (defaults)
        for (const TRegisteredFilter& filter : RegisteredDirectShowFilters(false)) {
            TScanSource source = DirectXSource(filter.ClassId);
            found[LowerText(source.Key)] = source;
        }
    std::vector<TScanSource> sources;
    for (auto& entry : found)
        sources.push_back(entry.second);
    return sources;
}

TSkipList::TSkipList(const std::string& path, bool createIfMissing) : path_(path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        if (createIfMissing && CreateFolderOf(path))
            ReplaceFileText(
                path, "# Plug-ins that sidecar-host scan never loads, one a line: a full path, a file\n"
                      "# name (in any folder) or the class id of a DirectX plug-in. '#' starts a comment.\n");
        return;
    }
    char line[2048];
    while (std::fgets(line, sizeof line, file)) {
        std::string entry = line;
        size_t hash = entry.find('#');
        if (hash != std::string::npos) entry.resize(hash);
        size_t first = entry.find_first_not_of(" \t\r\n");
        size_t last = entry.find_last_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        entry = entry.substr(first, last - first + 1);
        TClassId id;
        if (ParseClassId(entry, id)) entry = ClassIdText(id);
        entries_.push_back(LowerText(entry));
    }
    std::fclose(file);
}

bool TSkipList::Skips(const TScanSource& source) const {
    const std::string key = LowerText(source.Key);
    const std::string name = LowerText(FileNameOf(source.Key));
    for (const std::string& entry : entries_) {
        if (entry == key) return true;
        bool bareName = entry.find_first_of("\\/") == std::string::npos;
        if (bareName && entry == name) return true;
        // A module folder's name stands for the module inside it.
        if (!bareName && key.size() > entry.size() && key.compare(0, entry.size(), entry) == 0 &&
            key[entry.size()] == '\\' && EndsWith(entry, ".vst3"))
            return true;
    }
    return false;
}

std::string TSkipList::DefaultPath() {
    std::string cache = TScanCache::DefaultPath();
    return cache.substr(0, cache.find_last_of('\\') + 1) + "scan-skip.txt";
}

} // namespace sidecar
