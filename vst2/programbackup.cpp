// Program backups: the current program as it was selected (CurrentBackup), the host's snapshot
// (SpareBackup) and the per-program snapshots of plug-ins below VST 2 that keep no program data
// of their own.
#include <algorithm>
#include <cstring>

#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

void TVSTPlugin::TakeBackup(TProgramBackup& backup) {
    AEffect* effect = Effect;
    if (!effect) return;
    backup.Valid = false;
    // A plug-in that faults while it is read leaves no backup rather than a failed selection or load.
    try {
        if (effect->flags & effFlagsProgramChunks) {
            void* chunk = nullptr;
            int32_t size = int32_t(Dispatch(effGetChunk, 1, 0, &chunk));
            if (size < 0 || !chunk) size = 0;
            // Copied at once: the plug-in's block is good only until its next call.
            const auto* bytes = static_cast<const uint8_t*>(chunk);
            backup.Data.assign(bytes, bytes + size);
            backup.DataSize = size;
            backup.Valid = size > 0;
        } else {
            const int count = std::max(effect->numParams, 0);
            backup.Data.resize(size_t(count) * sizeof(float));
            for (int i = 0; i < count; ++i) {
                float value = GetParamValue(i);
                std::memcpy(&backup.Data[size_t(i) * sizeof(float)], &value, sizeof value);
            }
            backup.Valid = count > 0;
        }
        backup.Program = backup.Valid ? int32_t(Dispatch(effGetProgram)) : -1;
    } catch (const std::exception& e) {
        HostLog(std::string("EXCEPTION while backing up the program: ") + e.what(), TLogLine::Notice, 0);
        backup.Valid = false;
    }
    backup.Extra.clear();
    backup.Name.clear();
    if (!backup.Valid) {
        backup.Data.clear();
        backup.DataSize = 0;
        backup.Program = -1;
        return;
    }
    // A name the plug-in fails to give does not cost the values their backup.
    try {
        backup.Name = ReadProgramName(backup.Program, false);
    } catch (const std::exception&) {
        backup.Name.clear();
    }
}

void TVSTPlugin::ReleaseBackup(TProgramBackup& backup) {
    if (!backup.Valid) return;
    if (Effect) ProgramsAreChunks = (Effect->flags & effFlagsProgramChunks) != 0;
    backup.Data.clear();
    backup.Data.shrink_to_fit();
    backup.DataSize = 0;
    backup.Name.clear();
    backup.Extra.clear();
    backup.Program = -1;
    backup.Valid = false;
}

// Values go to the editors but not to the host: the host did not move them.
void TVSTPlugin::RestoreBackupValues(const TProgramBackup& backup) {
    AEffect* effect = Effect;
    if (!effect || !backup.Valid) return;
    if (effect->flags & effFlagsProgramChunks) {
        // The plug-in may keep the pointer until its next call; the backup outlives that.
        Dispatch(effSetChunk, 1, backup.DataSize, const_cast<uint8_t*>(backup.Data.data()));
        return;
    }
    const int count = std::min<int>(effect->numParams, int(backup.Data.size() / sizeof(float)));
    for (int i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, &backup.Data[size_t(i) * sizeof(float)], sizeof value);
        SetParamValue(i, true, value, false);
    }
}

void TVSTPlugin::RestoreBackup(TProgramBackup& backup) {
    if (!backup.Valid) return;
    RestoreBackupValues(backup);
    WriteProgramName(GetCurrentProgram(), backup.Name, true);
}

void TVSTPlugin::SnapshotState() {
    TakeBackup(SpareBackup);
    SetOption(kOptionSnapshotTaken, true);
}

void TVSTPlugin::RestoreSnapshot() {
    RestoreBackup(SpareBackup);
}

// Every program is selected once and kept as it is now. Counts beyond what the host can list are
// a broken description, not programs to walk through.
void TVSTPlugin::TakeProgramSnapshots() {
    const int count = std::min(std::max(Effect->numPrograms, 0), kMaxPrograms);
    ProgramSnapshots.emplace(size_t(count));
    int current = int(Dispatch(effGetProgram));
    for (int i = 0; i < count; ++i) {
        Dispatch(effSetProgram, 0, i);
        TakeBackup((*ProgramSnapshots)[size_t(i)]);
    }
    Dispatch(effSetProgram, 0, current);
}

void TVSTPlugin::ReleaseProgramBackups() {
    ReleaseBackup(CurrentBackup);
    ReleaseBackup(SpareBackup);
    ProgramSnapshots.reset();
}

} // namespace sidecar::vst2
