// Program selection and names. With option 6 (no backups) clear the program being left gets its backup back
// (programbackup.cpp): edits the host did not save are discarded, as they are in other hosts.
#include <algorithm>
#include <cstring>

#include "util/fpu.h"
#include "vst2/formats/vst2state.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {
constexpr size_t kProgramNameField = 64; // what effSetProgramName is given: 63 characters and a NUL
} // namespace

int TVSTPlugin::GetCurrentProgram() {
    return int(Dispatch(effGetProgram));
}

// Many plug-ins reload a program when it is set again, so the current one is not set twice;
// plug-ins kept by snapshots hold no program of their own and always get it.
void TVSTPlugin::SwitchProgram(int index) {
    int current = int(Dispatch(effGetProgram));
    if (index != current || ProgramSnapshots) Dispatch(effSetProgram, 0, index);
}

std::string TVSTPlugin::ReadProgramName(int index, bool direct) {
    if (!Effect || index < 0 || index >= Effect->numPrograms) return {};
    if (!direct && IsVst1 && index >= 1 && ProgramNames && size_t(index) < ProgramNames->size())
        return (*ProgramNames)[size_t(index)];
    char buffer[kTextRoom] = {};
    if (Dispatch(effGetProgramNameIndexed, index, -1, buffer) < 1) {
        int current = int(Dispatch(effGetProgram));
        if (index == current) {
            Dispatch(effGetProgramName, 0, 0, buffer);
        } else {
            // Without indexed names the program is selected for the read. The guard exists before
            // the switch, so that the previous program comes back and the bracket is closed also
            // when the switch or the read raises; each of the two is tried on its own.
            struct TRestore {
                TVSTPlugin& Plugin;
                int Program;
                ~TRestore() {
                    try {
                        Plugin.SwitchProgram(Program);
                    } catch (...) {
                    }
                    try {
                        Plugin.Dispatch(effEndSetProgram);
                    } catch (...) {
                    }
                }
            };
            Dispatch(effBeginSetProgram);
            TRestore restore{*this, current};
            SwitchProgram(index);
            Dispatch(effGetProgramName, 0, 0, buffer);
        }
    }
    return std::string(buffer, strnlen(buffer, kTextLength));
}

std::string TVSTPlugin::GetProgramName(int index) {
    std::string name;
    if (!Loaded) return name;
    try {
        // A backed-up program keeps the name it had when it was selected.
        if (!OptionSet(kOptionNoBackups) && CurrentBackup.Valid && index == GetCurrentProgram())
            name = CurrentBackup.Name;
        else
            name = ReadProgramName(index, false);
    } catch (const std::exception&) {
        name.clear();
    }
    ResetFpuState();
    return name;
}

void TVSTPlugin::WriteProgramName(int index, const std::string& name, bool notify) {
    char buffer[kTextRoom] = {};
    std::memcpy(buffer, name.data(), std::min(name.size(), kProgramNameField - 1));
    int old = GetCurrentProgram();
    bool switched = index != old;
    if (switched) SwitchProgram(index);
    Dispatch(effSetProgramName, 0, 0, buffer);
    // Read back as other hosts do; some plug-ins only take the name over then.
    Dispatch(effGetProgramName, 0, 0, buffer);
    if (switched) SwitchProgram(old);
    if (notify) HostNotifyChanged(kChangedPrograms, TChangeSource::Plugin);
}

void TVSTPlugin::RenameProgram(int index, std::string& name, bool apply) {
    if (OptionSet(kOptionNoBackups)) {
        WriteProgramName(index, name, apply);
        return;
    }
    // The backup would put the old name back when the program is left: the caller learns the name
    // that stays in effect instead.
    name = GetProgramName(index);
}

void TVSTPlugin::SetProgram(int index) {
    if (!OptionSet(kOptionNoBackups) && CurrentBackup.Valid) {
        if (GetCurrentProgram() != CurrentBackup.Program) SwitchProgram(CurrentBackup.Program);
        RestoreBackup(CurrentBackup);
        SwitchProgram(index);
    } else if (ProgramSnapshots && index >= 0 && size_t(index) < ProgramSnapshots->size()) {
        // The snapshot's values go in before the switch; its name goes to its own program, not to
        // the one being left.
        TProgramBackup& snapshot = (*ProgramSnapshots)[size_t(index)];
        RestoreBackupValues(snapshot);
        SwitchProgram(index);
        if (snapshot.Valid) WriteProgramName(index, snapshot.Name, true);
    } else {
        SwitchProgram(index);
    }
    if (!OptionSet(kOptionNoBackups)) TakeBackup(CurrentBackup);
    RedrawEditors(true);
}

void TVSTPlugin::CheckProgram() {
    if (!Effect || InProgramCheck.exchange(true)) return;
    struct TClear {
        std::atomic<bool>& Flag;
        ~TClear() { Flag = false; }
    } clear{InProgramCheck};
    int current = GetCurrentProgram();
    if (!OptionSet(kOptionNoBackups) && CurrentBackup.Valid && CurrentBackup.Program != current)
        SetProgram(current);
}

void TVSTPlugin::SetOption(int index, bool value) {
    bool old = GetOption(index);
    TBaseAudioPlugin::SetOption(index, value);
    if (index != kOptionNoBackups) return;
    // A host repeating "option 6 clear" must not turn the edits made since the selection into
    // the backup: the backup is taken when backups start, or when there is none.
    if (!value && (old || !CurrentBackup.Valid))
        TakeBackup(CurrentBackup);
    else if (value && !old)
        ReleaseBackup(CurrentBackup);
}

} // namespace sidecar::vst2
