/*
 * Keeps the sub-plug-in records as objects of a string list keyed by name, and the list owns each
 * record. Add either reuses the record for a name already listed or creates one and hands it to
 * the list. Clear deletes every record before emptying the keys, and both the destructor and
 * Assign go through Clear, so records are freed in one place only.
 */
#include "plugmodel/shellpluginlist.h"

#include <memory>

namespace sidecar {

TShellPluginInfoList::TShellPluginInfoList() {
    names_.UpperKeys = true;
    names_.SetStoreUpper(true);
}

TShellPluginInfoList::~TShellPluginInfoList() {
    Clear();
}

TShellPluginInfo* TShellPluginInfoList::Add(std::string_view name, int32_t pluginType,
                                            const TClassId& classId, int32_t uniqueId) {
    int index = names_.IndexOf(name);
    TShellPluginInfo* info = nullptr;
    if (index >= 0) {
        info = Items(index);
    } else {
        auto created = std::make_unique<TShellPluginInfo>();
        created->Name = std::string(name);
        // When the list refuses the key, created still owns the record and frees it on return;
        // ownership passes to the list only after the list holds the pointer.
        if (names_.AddObject(name, created.get()) < 0) return nullptr;
        info = created.release();
    }
    info->PluginType = pluginType;
    info->UniqueId = uniqueId;
    info->ClassId = classId;
    return info;
}

TShellPluginInfo* TShellPluginInfoList::Items(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return static_cast<TShellPluginInfo*>(names_.Objects(index));
}

void TShellPluginInfoList::Clear() {
    for (int i = 0; i < Count(); ++i)
        delete Items(i);
    names_.Clear();
}

void TShellPluginInfoList::Assign(const TShellPluginInfoList& source) {
    // Without this check, assigning a list to itself would clear the source before copying from
    // it.
    if (&source == this) return;
    Clear();
    for (int i = 0; i < source.Count(); ++i) {
        const TShellPluginInfo* item = source.Items(i);
        Add(item->Name, item->PluginType, item->ClassId, item->UniqueId);
    }
}

} // namespace sidecar
