#include "host/dxregistry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <windows.h>

namespace sidecar {

namespace {
constexpr REGSAM kRead32 = KEY_READ | KEY_WOW64_32KEY;
const char kFilterCategoryInstances[] =
    "Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance";

std::string ReadString(HKEY key, const char* subKey, const char* value) {
    char buffer[1024];
    DWORD size = sizeof buffer - 1;
    DWORD type = 0;
    HKEY opened;
    if (RegOpenKeyExA(key, subKey, 0, kRead32, &opened) != ERROR_SUCCESS) return {};
    LONG status = RegQueryValueExA(opened, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    buffer[std::min<DWORD>(size, sizeof buffer - 1)] = 0;
    return buffer;
}

std::string ServerOf(const std::string& classId) {
    return ReadString(HKEY_LOCAL_MACHINE,
                      ("Software\\Classes\\CLSID\\" + classId + "\\InprocServer32").c_str(), nullptr);
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A server in the Windows folder, or given without a folder (Wine's built-in DLLs), is the system's.
bool IsSystemServer(const std::string& server) {
    char windows[MAX_PATH];
    UINT length = GetWindowsDirectoryA(windows, MAX_PATH);
    std::string folder = Lower(std::string(windows, length)) + "\\";
    std::string path = Lower(server);
    return path.find('\\') == std::string::npos || path.compare(0, folder.size(), folder) == 0;
}
} // namespace

std::vector<TRegisteredFilter> RegisteredDirectShowFilters(bool systemToo) {
    std::vector<TRegisteredFilter> filters;
    HKEY instances;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFilterCategoryInstances, 0, kRead32, &instances) != ERROR_SUCCESS)
        return filters;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(instances, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        TRegisteredFilter filter;
        filter.ClassId = ReadString(instances, name, "CLSID");
        if (filter.ClassId.empty()) filter.ClassId = name;
        filter.Name = ReadString(instances, name, "FriendlyName");
        filter.Server = ServerOf(filter.ClassId);
        if (!systemToo && (filter.Server.empty() || IsSystemServer(filter.Server))) continue;
        filters.push_back(filter);
    }
    RegCloseKey(instances);
    return filters;
}

std::string RegisteredClassName(const TClassId& id) {
    char text[64];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  id[3], id[2], id[1], id[0], id[5], id[4], id[7], id[6], id[8], id[9], id[10], id[11],
                  id[12], id[13], id[14], id[15]);
    return ReadString(HKEY_LOCAL_MACHINE, (std::string("Software\\Classes\\CLSID\\") + text).c_str(),
                      nullptr);
}

} // namespace sidecar
