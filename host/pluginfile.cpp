/*
 * Checks and converts what the command line names as a plug-in before a bridge is asked to load
 * it. The type comes either from a keyword (ParsePluginType) or from the path's extension
 * (GuessPluginType). ToWindowsPath and Vst3ModuleOf turn the given path into the file the bridge
 * should open. CheckPluginModule rejects anything that is not a readable 32-bit x86 module, naming
 * the path the user typed. ParseClassId and ClassIdText convert between GUID text and a GUID's
 * byte order in memory, each undoing the other.
 */
#include "host/pluginfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <windows.h>

#include "comms/wirerecords.h"

namespace sidecar {

namespace {

// Each char goes through unsigned char, since std::tolower on a negative char value is undefined.
std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Upper- and lower-case hex digits are both accepted.
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The last part of a path, without trailing separators.
std::string BaseName(std::string path) {
    // Trailing separators are dropped first, so "C:\x\Name.vst3\" yields "Name.vst3" rather than
    // an empty name.
    while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
        path.pop_back();
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool ParsePluginType(const std::string& text, int32_t& type) {
    // Matched case-insensitively, so "VST3" works as well as "vst3".
    std::string t = Lower(text);
    if (t == "vst2")
        type = kTypeVst2;
    else if (t == "vst3")
        type = kTypeVst3;
    else if (t == "dx")
        type = kTypeDirectX;
    else if (t == "dxi")
        type = kTypeDirectXAlt;
    else
        return false;
    return true;
}

bool GuessPluginType(const std::string& path, int32_t& type) {
    std::string p = Lower(path);
    // A folder path typed with a trailing separator still shows its .vst3 extension.
    while (!p.empty() && (p.back() == '\\' || p.back() == '/'))
        p.pop_back();
    if (EndsWith(p, ".dll"))
        type = kTypeVst2;
    else if (EndsWith(p, ".vst3"))
        type = kTypeVst3;
    else
        return false;
    return true;
}

void CheckPluginModule(const std::string& path, int32_t type, const std::string& shownAs) {
    const std::string name = shownAs.empty() ? path : shownAs;
    // The checks run in order (existence, folder, open, DOS header, PE header), and the first one
    // that fails decides the message.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw TPluginFileError(name + ": no such file");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // No folder is accepted here; for a VST 3 type the message names the module path expected
        // inside it, the same layout Vst3ModuleOf looks for.
        if (type == kTypeVst3 || type == kTypeVst3Alt)
            throw TPluginFileError(name + " is a folder without a 32-bit module (Contents\\x86-win\\" +
                                   BaseName(path) + ")");
        throw TPluginFileError(name + " is a folder, not a plug-in");
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw TPluginFileError("Cannot open " + name);
    // The DOS header names the PE header; its machine field tells 32-bit from 64-bit modules.
    uint8_t dos[64] = {};
    const std::string notModule = name + " is not a plug-in (not a Windows module)";
    if (std::fread(dos, 1, sizeof dos, file.get()) != sizeof dos || dos[0] != 'M' || dos[1] != 'Z')
        throw TPluginFileError(notModule);
    // Bytes 60..63 of the DOS header hold the PE header's file offset, little-endian.
    uint32_t peAt =
        uint32_t(dos[60]) | uint32_t(dos[61]) << 8 | uint32_t(dos[62]) << 16 | uint32_t(dos[63]) << 24;
    uint8_t pe[6] = {};
    if (std::fseek(file.get(), long(peAt), SEEK_SET) != 0 || peAt > 0x10000000 ||
        std::fread(pe, 1, sizeof pe, file.get()) != sizeof pe || std::memcmp(pe, "PE\0\0", 4) != 0)
        throw TPluginFileError(notModule);
    // The machine field follows the four-byte signature, little-endian; the 64-bit value gets its
    // own reason, and every other value but 32-bit x86 gets the general one.
    uint16_t machine = uint16_t(pe[4] | pe[5] << 8);
    if (machine == 0x8664)
        throw TPluginFileError(name + " is a 64-bit module; the bridge loads 32-bit plug-ins only");
    if (machine != 0x014C) throw TPluginFileError(name + " is not a plug-in (not a 32-bit x86 module)");
}

bool ParseClassId(const std::string& text, TClassId& id) {
    std::string t = text;
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    // With the braces stripped, the text must be 36 characters with dashes at 8, 13, 18 and 23.
    // The hex groups between the dashes (8, 4, 4, 4 and 12 digits) all have even length, so t[i +
    // 1] is a digit whenever t[i] is not a dash.
    if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < t.size();) {
        if (t[i] == '-') {
            ++i;
            continue;
        }
        int high = HexDigit(t[i]), low = HexDigit(t[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(uint8_t(high << 4 | low));
        i += 2;
    }
    if (bytes.size() != 16) return false;
    // Data1, Data2 and Data3 are little-endian in memory; Data4 is a byte array.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // The first three groups are byte-swapped: text 01234567-89AB-CDEF-... gives id bytes 67 45 23
    // 01 AB 89 EF CD, and the last eight bytes stay in text order.
    for (int i = 0; i < 16; ++i)
        id[size_t(i)] = bytes[size_t(order[i])];
    return true;
}

std::string ClassIdText(const TClassId& id) {
    // The same table works in reverse because it only swaps bytes within the first three groups;
    // applying it again restores text order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text = "{";
    for (int i = 0; i < 16; ++i) {
        // Dashes go before text bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 hex
        // digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", id[size_t(order[i])]);
        text += hex;
    }
    return text + "}";
}

std::string Vst3ModuleOf(const std::string& windowsPath) {
    DWORD attributes = GetFileAttributesA(windowsPath.c_str());
    // A file, or a path that does not exist, is returned unchanged.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return windowsPath;
    std::string folder = windowsPath;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    std::string inside = folder + "\\Contents\\x86-win\\" + BaseName(folder);
    DWORD found = GetFileAttributesA(inside.c_str());
    // If the inner module is missing or is itself a folder, the folder path comes back, and
    // CheckPluginModule then rejects it as a folder.
    return found != INVALID_FILE_ATTRIBUTES && !(found & FILE_ATTRIBUTE_DIRECTORY) ? inside : windowsPath;
}

std::string ToWindowsPath(const std::string& path) {
    std::string p = path;
    // A leading slash marks a Unix path: "/work/a.dll" becomes "Z:\work\a.dll" before it is made
    // absolute.
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(p.c_str(), sizeof full, full, nullptr);
    // When GetFullPathNameA fails, or its result would not fit the buffer, the converted but
    // unresolved path is returned.
    if (length == 0 || length >= sizeof full) return p;
    return std::string(full, length);
}

} // namespace sidecar
