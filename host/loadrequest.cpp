#include "host/loadrequest.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "comms/wirerecords.h"
#include "util/textformat.h"

namespace sidecar {

void WriteLoadRequest(uint8_t* view, int64_t viewSize, const TPluginToLoad& toLoad) {
    if (!view || viewSize < int64_t(sizeof(LoadRequest)))
        throw std::runtime_error("The load request area (lane 5) is too small");
    if (toLoad.ShellEntries.size() > size_t(kMaxShellEntries))
        throw std::runtime_error(FormatText("At most %d shell entries can be passed, not %u",
                                            kMaxShellEntries, unsigned(toLoad.ShellEntries.size())));
    // Built aside and copied once: the area is large, and nothing of an earlier request may remain.
    auto request = std::make_unique<LoadRequest>();
    std::memset(request.get(), 0, sizeof(LoadRequest));
    request->PluginType = toLoad.PluginType;
    CopyToField(request->DisplayName, sizeof request->DisplayName, toLoad.DisplayName);
    CopyToField(request->FileName, sizeof request->FileName, toLoad.FileName);
    std::memcpy(request->ClassId, toLoad.ClassId.data(), 16);
    if (toLoad.CreateShellSubPlugin) request->LoadFlags |= kLoadShellSubPlugin;
    if (!toLoad.ShellEntries.empty()) request->LoadFlags |= kLoadShellEntriesGiven;
    request->ShellPluginId = toLoad.ShellPluginId;
    request->SampleRate = toLoad.SampleRate;
    request->BlockSize = toLoad.BlockSize;
    request->Tempo = toLoad.Tempo;
    request->StepsPerBar = toLoad.StepsPerBar;
    request->StepsPerBeat = toLoad.StepsPerBeat;
    request->TicksPerQuarter = toLoad.TicksPerQuarter;
    request->ShellCount = int32_t(toLoad.ShellEntries.size());
    for (size_t i = 0; i < toLoad.ShellEntries.size(); ++i) {
        const TShellEntryInfo& entry = toLoad.ShellEntries[i];
        ShellEntry& out = request->Shells[i];
        out.PluginType = entry.PluginType;
        out.UniqueId = entry.UniqueId;
        CopyToField(out.Name, sizeof out.Name, entry.Name);
        std::memcpy(out.ClassId, entry.ClassId.data(), 16);
    }
    std::memcpy(view, request.get(), sizeof(LoadRequest));
}

std::vector<TShellEntryInfo> ReadShellEntries(const uint8_t* view, int64_t viewSize) {
    std::vector<TShellEntryInfo> entries;
    if (!view || viewSize < int64_t(sizeof(LoadRequest))) return entries;
    int32_t count = 0;
    std::memcpy(&count, view + offsetof(LoadRequest, ShellCount), sizeof count);
    if (count <= 0) return entries;
    if (count > kMaxShellEntries) count = kMaxShellEntries;
    entries.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
        ShellEntry raw;
        std::memcpy(&raw, view + offsetof(LoadRequest, Shells) + size_t(i) * sizeof(ShellEntry), sizeof raw);
        TShellEntryInfo entry;
        entry.PluginType = raw.PluginType;
        entry.UniqueId = raw.UniqueId;
        entry.Name = ReadField(raw.Name, sizeof raw.Name);
        std::memcpy(entry.ClassId.data(), raw.ClassId, 16);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace sidecar
