/*
 * Converts scan records and their plug-ins to and from JSON, and writes statuses, plug-in types
 * and times as text. ScanStatusName and ParseScanStatus both read the kStatusNames table, so a
 * listed status that is written is read back the same. ScanTypeName and TypeFromName pair the same
 * way, with vst2 as the fallback in both directions. RecordJson writes each plug-in with
 * PluginJson, and RecordFromJson reverses that with PluginFromJson. RecordFromJson throws
 * TJsonError for a missing key or an unknown status, so a caller can drop just that record.
 * Numbers read back are clamped to their range.
 */
#include "host/cli/scanrecord.h"

#include <cstdint>
#include <cstdio>

#include <windows.h>

#include "comms/wirerecords.h"

namespace sidecar {

namespace {

struct TStatusName {
    TScanStatus Status;
    const char* Name;
};

// A status missing from this table is written as "unknown", which ParseScanStatus does not accept,
// so such a record fails to load.
const TStatusName kStatusNames[] = {
    {TScanStatus::Ok, "ok"},
    {TScanStatus::Crashed, "crashed"},
    {TScanStatus::Hung, "hung"},
    {TScanStatus::Refused, "refused"},
    {TScanStatus::NotAPlugin, "not-a-plugin"},
    {TScanStatus::InProgress, "in-progress"},
    {TScanStatus::Interrupted, "interrupted"},
    {TScanStatus::Skipped, "skipped"},
};

int32_t TypeFromName(const std::string& name) {
    if (name == "vst3") return kTypeVst3;
    if (name == "dx") return kTypeDirectX;
    if (name == "dxi") return kTypeDirectXAlt;
    // Any other name, including an empty or misspelt one, reads as VST2, matching ScanTypeName's
    // default.
    return kTypeVst2;
}

TJsonValue PluginJson(const TScannedPlugin& plugin) {
    TJsonValue json = TJsonValue::Object();
    json.Set("status", TJsonValue::String(ScanStatusName(plugin.Status)));
    if (!plugin.Reason.empty()) json.Set("reason", TJsonValue::String(plugin.Reason));
    json.Set("type", TJsonValue::String(ScanTypeName(plugin.PluginType)));
    if (plugin.HasShellId) json.Set("shell-id", TJsonValue::Number(plugin.ShellId));
    if (!plugin.ClassId.empty()) json.Set("class-id", TJsonValue::String(plugin.ClassId));
    json.Set("name", TJsonValue::String(plugin.Name));
    // The descriptive fields below are written only for Ok plug-ins; other statuses stop after the
    // name.
    if (plugin.Status != TScanStatus::Ok) return json;
    json.Set("vendor", TJsonValue::String(plugin.Vendor));
    json.Set("version", TJsonValue::String(plugin.Version));
    json.Set("category", TJsonValue::String(plugin.Category));
    json.Set("unique-id", TJsonValue::Number(plugin.UniqueId));
    json.Set("inputs", TJsonValue::Number(plugin.InputChannels));
    json.Set("outputs", TJsonValue::Number(plugin.OutputChannels));
    json.Set("parameters", TJsonValue::Number(plugin.Parameters));
    json.Set("programs", TJsonValue::Number(plugin.Programs));
    json.Set("synth", TJsonValue::Bool(plugin.Synth));
    json.Set("editor", TJsonValue::Bool(plugin.Editor));
    return json;
}

// A number from a file the user may have edited: out-of-range values are clamped, not undefined.
int32_t Int32From(const TJsonValue& value) {
    double number = value.AsNumber();
    // The negated tests also catch NaN, which fails both and gives INT32_MIN. For example, 3e9
    // gives INT32_MAX, -3e9 gives INT32_MIN and 5.7 truncates to 5.
    if (!(number > -2147483648.0)) return INT32_MIN;
    if (!(number < 2147483647.0)) return INT32_MAX;
    return int32_t(number);
}

int64_t SizeFrom(const TJsonValue& value) {
    // -1 is the default passed to AsNumber, and negative or too-large values also give -1. The
    // 9.0e15 ceiling stays below 2^53, the limit up to which a double holds every integer exactly.
    double number = value.AsNumber(-1);
    return number >= 0 && number < 9.0e15 ? int64_t(number) : -1;
}

TScanStatus StatusFrom(const TJsonValue& json) {
    TScanStatus status;
    // The cache constructor catches this TJsonError and drops just the one record.
    if (!ParseScanStatus(json["status"].AsString(), status))
        throw TJsonError("unknown status \"" + json["status"].AsString() + "\"");
    return status;
}

TScannedPlugin PluginFromJson(const TJsonValue& json) {
    TScannedPlugin plugin;
    plugin.Status = StatusFrom(json);
    plugin.Reason = json["reason"].AsString();
    plugin.PluginType = TypeFromName(json["type"].AsString());
    // shell-id is written only when set, so its presence restores HasShellId; ShellId is read
    // either way.
    plugin.HasShellId = json.Has("shell-id");
    plugin.ShellId = Int32From(json["shell-id"]);
    plugin.ClassId = json["class-id"].AsString();
    plugin.Name = json["name"].AsString();
    plugin.Vendor = json["vendor"].AsString();
    plugin.Version = json["version"].AsString();
    plugin.Category = json["category"].AsString();
    plugin.UniqueId = Int32From(json["unique-id"]);
    plugin.InputChannels = Int32From(json["inputs"]);
    plugin.OutputChannels = Int32From(json["outputs"]);
    plugin.Parameters = Int32From(json["parameters"]);
    plugin.Programs = Int32From(json["programs"]);
    plugin.Synth = json["synth"].AsBool();
    plugin.Editor = json["editor"].AsBool();
    return plugin;
}

} // namespace

// A value outside the table gives "unknown".
const char* ScanStatusName(TScanStatus status) {
    for (const TStatusName& entry : kStatusNames)
        if (entry.Status == status) return entry.Name;
    return "unknown";
}

bool ParseScanStatus(const std::string& name, TScanStatus& status) {
    for (const TStatusName& entry : kStatusNames)
        if (name == entry.Name) {
            status = entry.Status;
            return true;
        }
    return false;
}

const char* ScanTypeName(int32_t pluginType) {
    switch (pluginType) {
    case kTypeVst3:
        return "vst3";
    case kTypeDirectX:
        return "dx";
    case kTypeDirectXAlt:
        return "dxi";
    default:
        return "vst2";
    }
}

TJsonValue RecordJson(const TScanRecord& record, bool withRunFields) {
    TJsonValue json = TJsonValue::Object();
    json.Set("key", TJsonValue::String(record.Source.Key));
    json.Set("path", TJsonValue::String(record.Source.Path));
    json.Set("type", TJsonValue::String(ScanTypeName(record.Source.PluginType)));
    json.Set("size", TJsonValue::Number(double(record.Source.Size)));
    json.Set("modified", TJsonValue::String(record.Source.Modified));
    json.Set("status", TJsonValue::String(ScanStatusName(record.Status)));
    if (!record.Reason.empty()) json.Set("reason", TJsonValue::String(record.Reason));
    json.Set("scanned", TJsonValue::String(record.Scanned));
    // Rounded to milliseconds: 1.23456 s becomes 1235.06, then 1235, then 1.235.
    json.Set("seconds", TJsonValue::Number(double(int64_t(record.Seconds * 1000 + 0.5)) / 1000));
    // The cache passes false, so the file never stores from-cache.
    if (withRunFields) json.Set("from-cache", TJsonValue::Bool(record.FromCache));
    TJsonValue plugins = TJsonValue::Array();
    for (const TScannedPlugin& plugin : record.Plugins)
        plugins.Append(PluginJson(plugin));
    json.Set("plugins", plugins);
    return json;
}

TScanRecord RecordFromJson(const TJsonValue& json) {
    // A non-object or an empty key throws, so every loaded record has a key to be filed under.
    if (!json.IsObject() || json["key"].AsString().empty()) throw TJsonError("a record without a key");
    TScanRecord record;
    record.Source.Key = json["key"].AsString();
    record.Source.Path = json["path"].AsString();
    record.Source.PluginType = TypeFromName(json["type"].AsString());
    record.Source.Size = SizeFrom(json["size"]);
    record.Source.Modified = json["modified"].AsString();
    record.Status = StatusFrom(json);
    record.Reason = json["reason"].AsString();
    record.Scanned = json["scanned"].AsString();
    record.Seconds = json["seconds"].AsNumber();
    // One bad plug-in entry throws out of the whole record.
    for (const TJsonValue& plugin : json["plugins"].Items())
        record.Plugins.push_back(PluginFromJson(plugin));
    return record;
}

// fileTime counts 100 ns intervals since 1601 and is split into the two 32-bit halves that
// FILETIME holds.
std::string UtcText(uint64_t fileTime) {
    FILETIME time;
    time.dwLowDateTime = DWORD(fileTime);
    time.dwHighDateTime = DWORD(fileTime >> 32);
    // parts is zero-filled, so a failed conversion prints zeros.
    SYSTEMTIME parts{};
    FileTimeToSystemTime(&time, &parts);
    char text[48];
    // The fraction comes from fileTime % 10000000 rather than wMilliseconds and keeps all seven
    // digits; a remainder of 1234567 prints ".1234567Z".
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%07uZ", parts.wYear, parts.wMonth,
                  parts.wDay, parts.wHour, parts.wMinute, parts.wSecond, unsigned(fileTime % 10000000));
    return text;
}

std::string UtcNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two halves are joined back into one 64-bit count for UtcText.
    return UtcText(uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

} // namespace sidecar
