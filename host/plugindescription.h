#pragma once
// The plug-in description block of lane 1, read into plain structs. Counts written by the bridge
// are clamped to the block's capacities; what was clamped is listed in Warnings.
#include <cstdint>
#include <string>
#include <vector>

#include "host/loadrequest.h"

namespace sidecar {

struct TParamDescription {
    std::string Name;
    std::string Label;
    std::string Display;
    float Value = 0;
};

struct TPinDescription {
    std::string Name;
    int32_t Channels = 0;
    bool DefaultActive = false;
};

// Flags bit: the plug-in takes one buffer per channel (clear: one buffer per pin).
constexpr int32_t kPluginFlagPerChannel = 0x100;

struct TPluginDescription {
    // Fixed part: valid only right after the load result, before the next lane 1 command.
    std::string DisplayName;
    std::string Vendor;
    std::string VendorUrl;
    std::string VendorEmail;
    std::string VersionText;
    std::string Category;
    int32_t Flags = 0;
    int32_t Latency = 0;
    int32_t UniqueId = 0;
    bool HasEditor = false;
    bool IsSynth = false;
    bool ReceivesMidi = false;
    bool IsShell = false;
    std::vector<std::string> MidiKeyNames; // 128, empty names included
    // Parts that CmdRefreshInfo rewrites.
    std::vector<TParamDescription> Params;
    int32_t CurrentProgram = 0;
    std::vector<std::string> ProgramNames;
    std::vector<TPinDescription> Inputs;
    std::vector<TPinDescription> Outputs;
    std::vector<TPinDescription> EventInputs;
    std::vector<TPinDescription> EventOutputs;
    // From lane 5 after the load.
    std::vector<TShellEntryInfo> ShellEntries;
    std::vector<std::string> Warnings;

    bool PerPin() const { return (Flags & kPluginFlagPerChannel) == 0; }
    int InputChannels() const;
    int OutputChannels() const;
};

// Reads from a copy of the lane 1 view; raises when the view is smaller than the block.
// The fixed part and the key names:
void ReadDescriptionFixed(const uint8_t* view, int64_t viewSize, TPluginDescription& description);
// The refreshable parts named by kRefresh... bits (commands.h):
void ReadDescriptionParts(const uint8_t* view, int64_t viewSize, int32_t parts,
                          TPluginDescription& description);

} // namespace sidecar
