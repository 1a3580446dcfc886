#pragma once
// What a scan found out about one plug-in file or registered DirectX class, as the cache keeps it
// and the table and --json show it. A file may hold several plug-ins (a VST 2 shell's sub-plug-ins,
// a VST 3 module's classes): each is an entry of its own in Plugins.
#include <cstdint>
#include <string>
#include <vector>

#include "host/cli/jsonvalue.h"

namespace sidecar {

enum class TScanStatus {
    Ok,
    Crashed,     // a fault inside the plug-in, or its bridge ended
    Hung,        // past the time limit; its bridge was ended
    Refused,     // the plug-in or its module declined to load
    NotAPlugin,  // not a 32-bit plug-in module at all (no module, a 64-bit one)
    InProgress,  // being loaded right now; what a killed scan leaves behind
    Interrupted, // was in progress when a scan died: not loaded again unless --rescan
    Skipped,     // on the skip list
};

const char* ScanStatusName(TScanStatus status);
// false for a name that is not one of ScanStatusName's.
bool ParseScanStatus(const std::string& name, TScanStatus& status);

// One plug-in as a host sees it.
struct TScannedPlugin {
    TScanStatus Status = TScanStatus::Ok;
    std::string Reason;      // for a failure: why, in the bridge's words where it gave them
    int32_t PluginType = 0;  // kTypeVst2, kTypeVst3, kTypeDirectX (effect), kTypeDirectXAlt (DXi synth)
    bool HasShellId = false; // a sub-plug-in of a VST 2 shell
    int32_t ShellId = 0;
    std::string ClassId; // a VST 3 class of a module with several, or the DirectX class; empty otherwise
    std::string Name;
    std::string Vendor;
    std::string Version;
    std::string Category;
    int32_t UniqueId = 0;
    int32_t InputChannels = 0;
    int32_t OutputChannels = 0;
    int32_t Parameters = 0;
    int32_t Programs = 0;
    bool Synth = false;
    bool Editor = false;
};

// What the cache is keyed by: a file's path, size and time, or a DirectX class id (with its
// server's size and time, so that an updated server is loaded again).
struct TScanSource {
    std::string Key;        // the Windows path; the class id "{...}" of a DirectX plug-in
    std::string Path;       // the module (the server DLL of a DirectX class)
    int32_t PluginType = 0; // as guessed before loading: kTypeVst2, kTypeVst3 or kTypeDirectX
    int64_t Size = -1;      // -1: the file is missing
    std::string Modified;   // UTC, "2026-12-13T05:01:02.1234567Z"

    bool SameFileAs(const TScanSource& other) const {
        return Size == other.Size && Modified == other.Modified && Path == other.Path;
    }
};

struct TScanRecord {
    TScanSource Source;
    TScanStatus Status = TScanStatus::InProgress; // the file's own outcome
    std::string Reason;
    std::string Scanned; // UTC time the load started
    double Seconds = 0;  // how long loading it (and its sub-plug-ins) took
    std::vector<TScannedPlugin> Plugins;
    bool FromCache = false; // not stored: this run took it from the cache
};

TJsonValue RecordJson(const TScanRecord& record, bool withRunFields);
// Raises TJsonError when a field that must be there is missing.
TScanRecord RecordFromJson(const TJsonValue& json);

// The plug-in's short type name: vst2, vst3, dx, dxi.
const char* ScanTypeName(int32_t pluginType);
// Now, in the form of TScanSource::Modified.
std::string UtcNow();
// A FILETIME (100 ns since 1601, UTC) as text.
std::string UtcText(uint64_t fileTime);

} // namespace sidecar
