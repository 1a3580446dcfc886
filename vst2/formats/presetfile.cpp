#include "vst2/formats/presetfile.h"

#include <algorithm>

namespace sidecar::vst2 {

const char* const kPresetNotForPlugin = "^eThis preset is not for this plugin";

namespace {

// Values the file holds for parameters the plug-in has; the others are left alone.
void ApplyValues(const TPresetRecord& record, IVst2PresetTarget& target, bool refreshEditors) {
    const size_t count = std::min(
        {size_t(std::max(record.Count, 0)), record.Values.size(), size_t(std::max(target.ParamCount(), 0))});
    for (size_t p = 0; p < count; ++p)
        target.SetParamValue(int(p), refreshEditors, record.Values[p], true);
}

std::vector<float> CurrentValues(IVst2PresetTarget& target) {
    std::vector<float> values(size_t(std::max(target.ParamCount(), 0)));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = target.GetParamValue(int(i));
    return values;
}

void ApplyBank(const TPresetRecordList& records, IVst2PresetTarget& target) {
    TProgramReturn back(target, target.CurrentProgram(), TProgramReturn::TWhen::Always);
    for (size_t i = 1; i < records.size(); ++i) {
        const TPresetRecord& record = records[i];
        if (record.FxMagic != kProgramMagic) continue; // still counts as a program
        const int program = int(i - 1);
        target.SwitchProgram(program);
        target.WriteProgramName(program, record.Name());
        ApplyValues(record, target, false);
    }
    back.Now();
}

} // namespace

bool ApplyPresetRecords(const TPresetRecordList& records, IVst2PresetTarget& target) {
    if (records.empty()) return false;
    const TPresetRecord& first = records.front();
    const bool chunkRecord = first.FxMagic == kProgramChunkMagic || first.FxMagic == kBankChunkMagic;
    // A chunk the plug-in cannot take is refused before the user is asked about its id.
    if ((chunkRecord && !target.UsesChunks()) || !target.CheckPresetId(first.FxId)) {
        target.ShowPresetWarning(kPresetNotForPlugin);
        return true;
    }
    const int32_t chunkSize = int32_t(first.Chunk.size());
    switch (first.FxMagic) {
    case kBankMagic:
        ApplyBank(records, target);
        break;
    case kProgramMagic:
        target.WriteProgramName(target.CurrentProgram(), first.Name());
        ApplyValues(first, target, true);
        break;
    case kProgramChunkMagic:
        target.WriteProgramName(target.CurrentProgram(), first.Name());
        target.SetChunk(false, first.Chunk.data(), chunkSize);
        break;
    case kBankChunkMagic:
        target.SetChunk(true, first.Chunk.data(), chunkSize);
        break;
    default:
        break;
    }
    return true;
}

TPresetRecordList MakePresetRecords(IVst2PresetTarget& target, bool program, int32_t fxId,
                                    int32_t fxVersion) {
    TPresetRecordList records;
    const bool chunks = target.UsesChunks();
    if (program && chunks) {
        std::vector<uint8_t> chunk = CopyChunk(target, false);
        const std::string name = target.GetProgramName(target.CurrentProgram());
        records.push_back(MakeProgramChunkRecord(fxId, fxVersion, name, std::move(chunk)));
    } else if (program) {
        const std::string name = target.GetProgramName(target.CurrentProgram());
        records.push_back(MakeProgramRecord(fxId, fxVersion, name, CurrentValues(target)));
    } else if (chunks) {
        records.push_back(
            MakeBankChunkRecord(fxId, fxVersion, target.ProgramCount(), CopyChunk(target, true)));
    } else {
        const int programs = std::max(target.ProgramCount(), 0);
        records.push_back(MakeBankRecord(fxId, fxVersion, programs, std::max(target.ParamCount(), 0)));
        TProgramReturn back(target, target.CurrentProgram(), TProgramReturn::TWhen::Always);
        for (int i = 0; i < programs; ++i) {
            target.SwitchProgram(i);
            const std::string name = target.GetProgramName(i);
            records.push_back(MakeProgramRecord(fxId, fxVersion, name, CurrentValues(target)));
        }
        back.Now();
    }
    return records;
}

} // namespace sidecar::vst2
