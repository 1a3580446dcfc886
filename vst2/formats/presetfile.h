#pragma once
// What LoadPreset and SavePreset do with the records of a preset file: the first record read
// decides how the file is applied; a save builds the records from the plug-in's current state.
#include <cstdint>
#include <string>

#include "vst2/formats/presetrecords.h"
#include "vst2/formats/programtarget.h"

namespace sidecar::vst2 {

class IVst2PresetTarget : public virtual IVst2ProgramTarget {
public:
    // CheckPresetId: true when the id is the plug-in's; for id 0 the wrapper asks the user.
    virtual bool CheckPresetId(int32_t id) = 0;
    virtual void ShowPresetWarning(const std::string& text) = 0; // the host's status line
};

// The status text for a preset that is not the plug-in's ("^e": the host shows it as an error).
extern const char* const kPresetNotForPlugin;

// Applies the records as the first one says. False for an empty list: the load then ends
// without any further effect (no backup retaken, no host notice).
bool ApplyPresetRecords(const TPresetRecordList& records, IVst2PresetTarget& target);

// The records of a program file (program true) or of a bank.
TPresetRecordList MakePresetRecords(IVst2PresetTarget& target, bool program, int32_t fxId, int32_t fxVersion);

} // namespace sidecar::vst2
