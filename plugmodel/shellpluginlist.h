#pragma once
// The sub-plug-ins of a shell module, keyed by name without regard to ASCII letter case and
// kept in the order of their upper-case names.
#include <cstdint>
#include <string>
#include <string_view>

#include "plugmodel/pluginloadid.h"
#include "util/abcstringlist.h"

namespace sidecar {

struct TShellPluginInfo {
    int32_t PluginType = 0;
    int32_t UniqueId = 0;
    std::string Name; // in the letter case it was first added with
    TClassId ClassId{};
};

class TShellPluginInfoList {
public:
    TShellPluginInfoList();
    ~TShellPluginInfoList();
    TShellPluginInfoList(const TShellPluginInfoList&) = delete;
    TShellPluginInfoList& operator=(const TShellPluginInfoList&) = delete;

    // A name already listed (in any letter case) keeps its entry and spelling and takes the new
    // ids. An empty name cannot be a key: nothing is added and the result is nullptr.
    TShellPluginInfo* Add(std::string_view name, int32_t pluginType, const TClassId& classId,
                          int32_t uniqueId);
    int Count() const { return names_.Count(); }
    TShellPluginInfo* Items(int index) const; // nullptr outside 0 .. Count()-1
    int IndexOfName(std::string_view name) const { return names_.IndexOf(name); }
    void Clear();
    void Assign(const TShellPluginInfoList& source);

private:
    TAbcStringlist names_; // objects: the owned items
};

} // namespace sidecar
