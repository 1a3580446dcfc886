#include "host/shim/core/sidefile.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "comms/groupblock.h"
#include "comms/wirerecords.h"
#include "host/pluginfile.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

std::string Trim(const std::string& text) {
    size_t first = 0, last = text.size();
    while (first < last && std::isspace(uint8_t(text[first])))
        ++first;
    while (last > first && std::isspace(uint8_t(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

bool ParseInt32(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 0);
    if (*end != 0 || parsed < INT32_MIN || parsed > UINT32_MAX) return false;
    value = int32_t(uint32_t(parsed & 0xFFFFFFFFLL));
    return true;
}

} // namespace

TSideFile ParseSideFile(const std::string& text) {
    TSideFile file;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    bool typeGiven = false;
    while (std::getline(lines, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            throw TSideFileError(FormatText("line %d has no '=': %s", number, line.c_str()));
        std::string key = Trim(line.substr(0, equals));
        std::string value = Trim(line.substr(equals + 1));
        if (key == "plugin") {
            file.Plugin = value;
        } else if (key == "type") {
            if (!ParsePluginType(value, file.PluginType))
                throw TSideFileError(FormatText("line %d: unknown type \"%s\"", number, value.c_str()));
            typeGiven = true;
        } else if (key == "shell-id") {
            if (!ParseInt32(value, file.ShellId))
                throw TSideFileError(FormatText("line %d: \"%s\" is no shell id", number, value.c_str()));
            file.HasShellId = true;
        } else if (key == "class") {
            if (!ParseClassId(value, file.ClassId))
                throw TSideFileError(FormatText("line %d: \"%s\" is no class id", number, value.c_str()));
            file.HasClassId = true;
        } else if (key == "bridge") {
            file.Bridge = value;
        } else if (key == "shim") {
            file.Shim = value;
        } else if (key == "vst3-class") {
            if (value.size() != 32 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                throw TSideFileError(
                    FormatText("line %d: \"%s\" is no VST 3 class id", number, value.c_str()));
            file.Vst3.ClassHex = value;
        } else if (key == "vst3-name") {
            file.Vst3.Name = value;
        } else if (key == "vst3-vendor") {
            file.Vst3.Vendor = value;
        } else if (key == "vst3-version") {
            file.Vst3.Version = value;
        } else if (key == "vst3-subcategories") {
            file.Vst3.SubCategories = value;
        } else if (key == "vst3-replaces-vst2") {
            file.Vst3.ReplacesVst2 = value == "1";
        } else if (key == "vst3-instrument") {
            file.Vst3.Instrument = value == "1";
        } else if (key == "group") {
            if (!ValidGroupName(value))
                throw TSideFileError(FormatText("line %d: \"%s\" is no group name", number, value.c_str()));
            file.Group = value;
        } else {
            throw TSideFileError(FormatText("line %d: unknown key \"%s\"", number, key.c_str()));
        }
    }
    bool directX = file.PluginType == kTypeDirectX || file.PluginType == kTypeDirectXAlt;
    if (file.Plugin.empty() && !(directX && file.HasClassId))
        throw TSideFileError("it names no plug-in (plugin=...)");
    if (!typeGiven) file.PluginType = kTypeVst2;
    if (directX && !file.HasClassId) throw TSideFileError("a DirectX plug-in needs its class id (class=...)");
    if (file.Bridge.empty()) file.Bridge = "Sidecar32.exe";
    return file;
}

std::string SideFileText(const TSideFile& file) {
    std::string text =
        "# Sidecar: the 32-bit plug-in that the 64-bit plug-in beside this file runs in a bridge\n";
    text += "plugin=" + file.Plugin + "\n";
    const char* type = file.PluginType == kTypeVst3         ? "vst3"
                       : file.PluginType == kTypeDirectX    ? "dx"
                       : file.PluginType == kTypeDirectXAlt ? "dxi"
                                                            : "vst2";
    text += std::string("type=") + type + "\n";
    if (file.HasShellId) text += FormatText("shell-id=%d\n", file.ShellId);
    if (file.HasClassId) text += "class=" + ClassIdText(file.ClassId) + "\n";
    text += "bridge=" + file.Bridge + "\n";
    if (!file.Shim.empty()) text += "shim=" + file.Shim + "\n";
    if (!file.Vst3.ClassHex.empty()) {
        text += "vst3-class=" + file.Vst3.ClassHex + "\n";
        text += "vst3-name=" + file.Vst3.Name + "\n";
        text += "vst3-vendor=" + file.Vst3.Vendor + "\n";
        text += "vst3-version=" + file.Vst3.Version + "\n";
        text += "vst3-subcategories=" + file.Vst3.SubCategories + "\n";
        text += std::string("vst3-replaces-vst2=") + (file.Vst3.ReplacesVst2 ? "1" : "0") + "\n";
        text += std::string("vst3-instrument=") + (file.Vst3.Instrument ? "1" : "0") + "\n";
    }
    if (!file.Group.empty()) text += "group=" + file.Group + "\n";
    return text;
}

std::string SideFilePathFor(const std::string& modulePath) {
    size_t slash = modulePath.find_last_of("\\/");
    size_t dot = modulePath.find_last_of('.');
    std::string stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                           ? modulePath.substr(0, dot)
                           : modulePath;
    return stem + ".sidecar";
}

std::string ResolveBeside(const std::string& folder, const std::string& path) {
    bool absolute =
        (path.size() > 1 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
    return absolute ? path : folder + path;
}

} // namespace sidecar
