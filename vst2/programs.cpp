// Program selection and names. Program backups (Options[6]) and the snapshots kept for old
// plug-ins extend SetProgram, GetProgramName and SwitchProgram at the places marked below.
#include "util/fpu.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

int TVSTPlugin::GetCurrentProgram() {
    return int(Dispatch(effGetProgram));
}

// Many plug-ins reload a program when it is set again, so the current one is not set twice.
void TVSTPlugin::SwitchProgram(int index) {
    int current = int(Dispatch(effGetProgram));
    // With per-program snapshots the program is always set.
    if (index != current) Dispatch(effSetProgram, 0, index);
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
            // Without indexed names the program is selected for the read; the previous one comes
            // back and the bracket is closed also when the plug-in raises.
            Dispatch(effBeginSetProgram);
            SwitchProgram(index);
            struct TRestore {
                TVSTPlugin& Plugin;
                int Program;
                ~TRestore() {
                    try {
                        Plugin.SwitchProgram(Program);
                        Plugin.Dispatch(effEndSetProgram);
                    } catch (...) {
                    }
                }
            } restore{*this, current};
            Dispatch(effGetProgramName, 0, 0, buffer);
        }
    }
    return std::string(buffer, strnlen(buffer, kTextLength));
}

std::string TVSTPlugin::GetProgramName(int index, bool) {
    std::string name;
    if (!Loaded) return name;
    // With Options[6] clear, the current program's name comes from its backup once backups exist.
    try {
        name = ReadProgramName(index, false);
    } catch (const std::exception&) {
        name.clear();
    }
    ResetFpuState();
    return name;
}

void TVSTPlugin::SetProgram(int index, bool) {
    // The program being left gets its backup restored here (Options[6] clear), or the target its
    // snapshot, once program backups exist.
    SwitchProgram(index);
    // ... and the newly selected program is backed up here.
    RedrawEditors(true);
}

} // namespace sidecar::vst2
