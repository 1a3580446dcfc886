#include "host/shim/vst3/vst3identity.h"

#include <cctype>
#include <cstdio>

namespace sidecar::shim {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Where each byte of the id comes from in the text: the first three fields are numbers written
// most significant digit first, stored least significant byte first.
constexpr int kTextOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(uint8_t(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::string ClassIdHex(const TVst3ClassId& id) {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", id[size_t(kTextOrder[i])]);
        text += hex;
    }
    return text;
}

bool ParseClassIdHex(const std::string& text, TVst3ClassId& id) {
    if (text.size() != 32) return false;
    TVst3ClassId parsed{};
    for (int i = 0; i < 16; ++i) {
        int high = HexDigit(text[size_t(2 * i)]), low = HexDigit(text[size_t(2 * i + 1)]);
        if (high < 0 || low < 0) return false;
        parsed[size_t(kTextOrder[i])] = uint8_t(high << 4 | low);
    }
    id = parsed;
    return true;
}

TVst3ClassId Vst2CompatibleClassId(int32_t uniqueId, const std::string& name) {
    char text[40];
    std::snprintf(text, sizeof text, "565354%08X", unsigned(uint32_t(uniqueId)));
    std::string hex = text;
    for (size_t i = 0; i < 9; ++i) {
        uint8_t c = i < name.size() ? uint8_t(std::tolower(uint8_t(name[i]))) : 0;
        std::snprintf(text, sizeof text, "%02X", unsigned(c));
        hex += text;
    }
    TVst3ClassId id{};
    ParseClassIdHex(hex, id);
    return id;
}

TVst3ClassId DirectXClassId(const std::array<uint8_t, 16>& comClassId) {
    // Four FNV-1a hashes of "SidecarDX" and the class bytes, each with its own seed.
    const char prefix[] = "SidecarDX";
    TVst3ClassId id{};
    for (uint32_t part = 0; part < 4; ++part) {
        uint32_t hash = 2166136261u ^ (part * 0x9E3779B9u);
        auto mix = [&hash](uint8_t byte) {
            hash ^= byte;
            hash *= 16777619u;
        };
        for (size_t i = 0; i + 1 < sizeof prefix; ++i)
            mix(uint8_t(prefix[i]));
        for (uint8_t byte : comClassId)
            mix(byte);
        for (int b = 0; b < 4; ++b)
            id[size_t(part * 4 + uint32_t(b))] = uint8_t(hash >> (8 * b));
    }
    return id;
}

std::string SubCategoriesFor(bool instrument, const std::string& category) {
    std::string text = instrument ? "Instrument|Synth" : "Fx";
    // The plug-in's own words where they are one of the kinds hosts sort by.
    static const char* const kKinds[] = {"Analyzer", "Delay",     "Distortion",  "Dynamics",   "EQ",
                                         "Filter",   "Generator", "Mastering",   "Modulation", "Reverb",
                                         "Spatial",  "Tools",     "Pitch Shift", "Restoration"};
    std::string lower;
    for (char c : category)
        lower += char(std::tolower(uint8_t(c)));
    for (const char* kind : kKinds) {
        std::string word;
        for (const char* c = kind; *c; ++c)
            word += char(std::tolower(uint8_t(*c)));
        if (!lower.empty() && lower.find(word) != std::string::npos) {
            text += '|';
            text += kind;
        }
    }
    return text;
}

std::string VersionText(int32_t version) {
    if (version <= 0) return "1.0.0";
    int major = 0, minor = 0, patch = 0;
    if (version >= 0x10000) { // 0xMMmmpp
        major = (version >> 16) & 0xFF;
        minor = (version >> 8) & 0xFF;
        patch = version & 0xFF;
    } else if (version >= 1000) { // 1203: 1.2.0.3
        major = version / 1000;
        minor = (version / 100) % 10;
        patch = version % 100;
    } else {
        major = version / 100 ? version / 100 : version;
        minor = version >= 100 ? (version / 10) % 10 : 0;
        patch = version >= 100 ? version % 10 : 0;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", major, minor, patch);
    return text;
}

std::string ModuleInfoJson(const TVst3ModuleIdentity& identity) {
    const std::string cid = JsonText(ClassIdHex(identity.ClassId));
    std::string json = "{\n";
    json += "  \"Name\": " + JsonText(identity.Name) + ",\n";
    json += "  \"Version\": " + JsonText(identity.Version) + ",\n";
    json += "  \"Factory Info\": {\n";
    json += "    \"Vendor\": " + JsonText(identity.Vendor) + ",\n";
    json += "    \"URL\": \"\",\n    \"E-Mail\": \"\",\n";
    json += "    \"Flags\": {\n      \"Unicode\": true,\n      \"Classes Discardable\": false,\n"
            "      \"Component Non Discardable\": false\n    }\n  },\n";
    json += "  \"Compatibility\": [\n";
    if (identity.ReplacesVst2)
        json += "    {\n      \"New\": " + cid + ",\n      \"Old\": [\n        " + cid + "\n      ]\n    }\n";
    json += "  ],\n";
    json += "  \"Classes\": [\n    {\n";
    json += "      \"CID\": " + cid + ",\n";
    json += "      \"Category\": \"Audio Module Class\",\n";
    json += "      \"Name\": " + JsonText(identity.Name) + ",\n";
    json += "      \"Vendor\": " + JsonText(identity.Vendor) + ",\n";
    json += "      \"Version\": " + JsonText(identity.Version) + ",\n";
    json += "      \"SDKVersion\": \"VST 3.7.9\",\n";
    json += "      \"Sub Categories\": [\n";
    std::string rest = identity.SubCategories;
    bool first = true;
    while (!rest.empty()) {
        size_t bar = rest.find('|');
        json += std::string(first ? "" : ",\n") + "        " + JsonText(rest.substr(0, bar));
        first = false;
        rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    }
    json += "\n      ],\n";
    json += "      \"Class Flags\": 2,\n      \"Cardinality\": 2147483647,\n";
    json += "      \"Snapshots\": [\n      ]\n    }\n  ]\n}\n";
    return json;
}

} // namespace sidecar::shim
