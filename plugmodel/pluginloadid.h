#pragma once
// What a plug-in is created from: which plug-in (the id record built from the load request)
// and the audio settings it starts with.
#include <array>
#include <cstdint>
#include <string>

namespace sidecar {

class TShellPluginInfoList;

using TClassId = std::array<uint8_t, 16>;

constexpr size_t kMaxPluginNameLength = 260;

struct PluginLoadId {
    int32_t PluginType = 0; // kTypeVst2 ... of comms/wirerecords.h
    std::string DisplayName;
    std::string FileName; // module path
    TClassId ClassId{};   // COM or VST 3 class
    int32_t LoadFlags = 0;
    // Entries the host already knows (kLoadShellEntriesGiven). The loader frees the list right
    // after the load: valid only while the plug-in is being created.
    const TShellPluginInfoList* ShellList = nullptr;
    int32_t ShellPluginId = 0; // sub-plug-in to create from a VST 2 shell
};

struct PluginLoadSettings {
    int32_t SampleRate = 44100;
    int32_t BlockSize = 512;
    double Tempo = 120.0;
    int32_t StepsPerBar = 16;
    int32_t StepsPerBeat = 4;
    int32_t TicksPerQuarter = 96;
};

} // namespace sidecar
