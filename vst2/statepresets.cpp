// State and preset files of the wrapper: the formats (vst2/formats/) do the bytes through
// TVst2PluginTarget; what stays here is what only the wrapper knows: its id and its backups.
#include "util/bytestream.h"
#include "vst2/plugintarget.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

void TVSTPlugin::SaveLoadState(TByteStream& stream, TStateDirection direction) {
    TVst2PluginTarget target(*this);
    if (direction == TStateDirection::Save)
        SaveVst2State(stream, target);
    else
        LoadVst2State(stream, target);
}

namespace {
// A shell's sub-plug-in may report its id only once it runs.
void RefreshUniqueId(TVSTPlugin& plugin) {
    if (plugin.Effect && plugin.Effect->uniqueID != 0 && plugin.Effect->uniqueID != plugin.UniqueId)
        plugin.UniqueId = plugin.Effect->uniqueID;
}
} // namespace

void TVSTPlugin::LoadPreset(TByteStream& stream, TPresetSource source) {
    RefreshUniqueId(*this);
    TPresetRecordList records;
    ReadPresetRecords(stream, records);
    TVst2PluginTarget target(*this);
    // The host's own save of a plug-in without an id carries none: nothing to ask the user about.
    if (source == TPresetSource::OwnSave) target.AcceptPresetWithoutId();
    if (!ApplyPresetRecords(records, target)) return;
    FreePresetRecords(records);

    // The loaded program is what the host now wants to keep: it becomes the backup.
    if (CurrentBackup.Valid) {
        ReleaseBackup(CurrentBackup);
        if (!OptionSet(kOptionNoBackups)) TakeBackup(CurrentBackup);
    }
    UpdatePluginInfo();
    HostNotifyChanged(kChangedPrograms, TChangeSource::Bridge);
    SwitchProgram(GetCurrentProgram());
}

void TVSTPlugin::SavePreset(TByteStream& stream, TPresetScope scope) {
    RefreshUniqueId(*this);
    if (!Effect) return;
    TVst2PluginTarget target(*this);
    TPresetRecordList records =
        MakePresetRecords(target, scope == TPresetScope::Program, UniqueId, Effect->version);
    if (!records.empty()) WritePresetRecords(stream, records, true);
}

} // namespace sidecar::vst2
