#pragma once
// What the host asks the bridge to load, and how it is written into lane 5.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sidecar {

using TClassId = std::array<uint8_t, 16>;

// One sub-plug-in of a shell module, as the bridge reports it or the host passes it back.
struct TShellEntryInfo {
    int32_t PluginType = 0;
    int32_t UniqueId = 0;
    std::string Name;
    TClassId ClassId{};
};

struct TPluginToLoad {
    int32_t PluginType = 0; // kTypeVst2, kTypeDirectX, kTypeVst3 (wirerecords.h)
    std::string DisplayName;
    std::string FileName; // a Windows path the bridge can open
    TClassId ClassId{};
    bool CreateShellSubPlugin = false; // LoadFlags 2: create ShellPluginId from a shell module
    int32_t ShellPluginId = 0;
    std::vector<TShellEntryInfo> ShellEntries; // given: LoadFlags 4, the bridge skips scanning the shell
    int32_t SampleRate = 44100;
    int32_t BlockSize = 512;
    double Tempo = 120.0;
    int32_t StepsPerBar = 16;
    int32_t StepsPerBeat = 4;
    int32_t TicksPerQuarter = 960;
};

// Writes the whole request area at the start of the lane 5 view; raises when the view is too small.
// At most 1024 shell entries fit; more raise too, so that none is silently left out.
void WriteLoadRequest(uint8_t* view, int64_t viewSize, const TPluginToLoad& toLoad);

// The shell entries the bridge wrote after a load: ShellCount is checked against the area.
std::vector<TShellEntryInfo> ReadShellEntries(const uint8_t* view, int64_t viewSize);

} // namespace sidecar
