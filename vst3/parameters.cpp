// TVST3Plugin: the controller's parameters and the unit-info program lists as the host's flat
// lists, values on their way to processor and controller, and the idle hand-back of the values
// the processor produced.
#include <algorithm>
#include <cstring>

#include "util/fpu.h"
#include "vst3/vst3plugin.h"

namespace sidecar::vst3 {

namespace {
// Text buffers handed to plug-ins: String128 as published, with room behind for plug-ins that
// write past it; the text is read from the first 128 units only.
struct TTextBuffer {
    TChar Units[512] = {};
};

// Programs the host can list; a plug-in claiming more gets the first ones.
constexpr size_t kMaxPrograms = 16384;
} // namespace

void TVST3Plugin::ReadParameters() {
    std::vector<ParameterInfo> infos;
    if (IEditController* controller = Controller) {
        int32_t count = Call([controller] { return controller->getParameterCount(); });
        count = std::clamp(count, 0, 65536);
        infos.resize(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            // Room behind the record for plug-ins that write past it.
            struct {
                ParameterInfo Info;
                uint8_t Spare[256];
            } buffer{};
            if (Call([controller, i, &buffer] { return controller->getParameterInfo(i, buffer.Info); }) ==
                kResultOk)
                infos[size_t(i)] = buffer.Info;
        }
    }
    std::lock_guard<std::mutex> lock(paramLock_);
    ParameterInfos.swap(infos);
    ParamCount = int(ParameterInfos.size());
}

int TVST3Plugin::ParamIndexOf(ParamID id) {
    std::lock_guard<std::mutex> lock(paramLock_);
    if (LastParamIndex >= 0 && uint32_t(LastParamId) == id && size_t(LastParamIndex) < ParameterInfos.size())
        return LastParamIndex;
    for (size_t i = 0; i < ParameterInfos.size(); ++i)
        if (ParameterInfos[i].id == id) {
            LastParamId = int32_t(id);
            LastParamIndex = int32_t(i);
            return int(i);
        }
    return -1;
}

int64_t TVST3Plugin::ParamIdAt(int index) const {
    std::lock_guard<std::mutex> lock(paramLock_);
    if (index < 0 || size_t(index) >= ParameterInfos.size()) return -1;
    return ParameterInfos[size_t(index)].id;
}

void TVST3Plugin::ApplyParamChange(int64_t id, int index, bool toController, bool toProcessor,
                                   ParamValue value, int32_t sampleOffset) {
    ResetFpuState();
    if (toProcessor && Processor) {
        if (index < 0) index = ParamIndexOf(ParamID(id));
        if (id < 0) id = ParamIdAt(index);
        if (id >= 0) {
            HostPluginCallBracket(true);
            {
                std::lock_guard<std::mutex> lock(ParamQueueLock);
                if (TVST3ParamValueQueue* queue = InputChanges->QueueFor(ParamID(id))) {
                    int32_t at = 0;
                    queue->addPoint(sampleOffset, value, at);
                }
            }
            HostPluginCallBracket(false);
        }
    }
    if (toController && Controller) {
        if (id < 0) id = ParamIdAt(index);
        IEditController* controller = Controller;
        if (id >= 0)
            Call([controller, id, value] { return controller->setParamNormalized(ParamID(id), value); });
    }
    ResetFpuState();
}

std::string TVST3Plugin::GetParamName(int index) {
    std::lock_guard<std::mutex> lock(paramLock_);
    if (index < 0 || size_t(index) >= ParameterInfos.size()) return {};
    return Utf16ToText(ParameterInfos[size_t(index)].title, 128);
}

std::string TVST3Plugin::GetParamLabel(int index) {
    std::lock_guard<std::mutex> lock(paramLock_);
    if (index < 0 || size_t(index) >= ParameterInfos.size()) return {};
    return Utf16ToText(ParameterInfos[size_t(index)].units, 128);
}

float TVST3Plugin::GetParamValue(int index) {
    IEditController* controller = Controller;
    int64_t id = ParamIdAt(index);
    if (!controller || id < 0) return 0.0f;
    return float(Call([controller, id] { return controller->getParamNormalized(ParamID(id)); }));
}

std::string TVST3Plugin::GetParamDisplay(int index) {
    IEditController* controller = Controller;
    int64_t id = ParamIdAt(index);
    if (!controller || id < 0) return {};
    double value = GetParamValue(index);
    TTextBuffer text;
    tresult r = Call([controller, id, value, &text] {
        return controller->getParamStringByValue(ParamID(id), value, text.Units);
    });
    return r == kResultOk ? Utf16ToText(text.Units, 128) : std::string();
}

void TVST3Plugin::SetParamValue(int index, bool refreshEditors, float value, bool notify) {
    if (ParamIdAt(index) < 0) return;
    ApplyParamChange(-1, index, true, true, value, 0);
    RedrawEditors(refreshEditors);
    TBaseAudioPlugin::SetParamValue(index, refreshEditors, value, notify);
}

// --- Programs --------------------------------------------------------------------------------

void TVST3Plugin::ReadPrograms() {
    std::vector<TVST3PresetInfo> presets;
    if (IUnitInfo* units = UnitInfo) {
        int32_t lists = Call([units] { return units->getProgramListCount(); });
        for (int32_t i = 0; i < lists && presets.size() < kMaxPrograms; ++i) {
            struct {
                ProgramListInfo Info;
                uint8_t Spare[256];
            } buffer{};
            if (Call([units, i, &buffer] { return units->getProgramListInfo(i, buffer.Info); }) != kResultOk)
                continue;
            for (int32_t p = 0; p < buffer.Info.programCount && presets.size() < kMaxPrograms; ++p)
                presets.push_back(TVST3PresetInfo{buffer.Info.id, p});
        }
    }
    std::lock_guard<std::mutex> lock(paramLock_);
    Presets.swap(presets);
    ProgramCount = int(Presets.size());
    if (CurrentProgram >= ProgramCount) CurrentProgram = std::max(ProgramCount - 1, 0);
}

bool TVST3Plugin::PresetAt(int index, TVST3PresetInfo& preset) const {
    std::lock_guard<std::mutex> lock(paramLock_);
    if (index < 0 || size_t(index) >= Presets.size()) return false;
    preset = Presets[size_t(index)];
    return true;
}

std::string TVST3Plugin::GetProgramName(int index) {
    TVST3PresetInfo preset;
    IUnitInfo* units = UnitInfo;
    if (!units || !PresetAt(index, preset)) return {};
    TTextBuffer text;
    tresult r = Call([units, preset, &text] {
        return units->getProgramName(preset.ListId, preset.ProgramIndex, text.Units);
    });
    return r == kResultOk ? Utf16ToText(text.Units, 128) : std::string();
}

void TVST3Plugin::RenameProgram(int index, std::string& name, bool) {
    name = GetProgramName(index);
}

void TVST3Plugin::SetProgram(int index) {
    TVST3PresetInfo preset;
    IUnitInfo* units = UnitInfo;
    IProgramListData* lists = ProgramListData;
    if (!units || !lists || !PresetAt(index, preset)) return;
    if (Call([lists, preset] { return lists->programDataSupported(preset.ListId); }) != kResultOk) return;
    auto* stream = new TVST3BStream();
    try {
        tresult r = Call([lists, preset, stream] {
            return lists->getProgramData(preset.ListId, preset.ProgramIndex, stream);
        });
        if (r == kResultOk) {
            stream->Stream().SetPosition(0);
            Call([units, preset, stream] {
                return units->setUnitProgramData(preset.ListId, preset.ProgramIndex, stream);
            });
            CurrentProgram = index;
        }
    } catch (...) {
        stream->release();
        throw;
    }
    stream->release();
}

// --- Editors --------------------------------------------------------------------------------

bool TVST3Plugin::MouseWheel(int delta) {
    bool handled = false;
    for (size_t i = 0; i < Editors().size() && !handled; ++i)
        if (auto* editor = dynamic_cast<TVST3Editor*>(Editors()[i])) handled = editor->Wheel(delta);
    return handled;
}

// --- Idle ------------------------------------------------------------------------------------

void TVST3Plugin::Idle() {
    if (EditorResized) {
        EditorResized = false;
        HostEditorResized(TEditorChange::Resized);
    }
    if (!Controller) return;
    idleChanges_.clear();
    {
        // Copied under the lock: the next block clears the output queues on the audio thread. A
        // block that never returns leaves nothing to copy, and the main thread goes on.
        std::unique_lock<std::recursive_timed_mutex> lock(EventLock, std::defer_lock);
        const int count = lock.try_lock_for(kIdleBlockWait) ? OutputChanges->getParameterCount() : 0;
        for (int i = 0; i < count; ++i) {
            TVST3ParamValueQueue* queue = OutputChanges->Queue(i);
            int32_t points = queue->getPointCount();
            if (points <= 0) continue;
            TIdleChange change{queue->getParameterId(), 0, 0.0};
            queue->getPoint(points - 1, change.Offset, change.Value);
            idleChanges_.push_back(change);
        }
    }
    HostPluginCallBracket(true);
    try {
        for (const TIdleChange& change : idleChanges_)
            ApplyParamChange(change.Id, -1, true, false, change.Value, change.Offset);
    } catch (...) {
        HostPluginCallBracket(false);
        throw;
    }
    HostPluginCallBracket(false);
}

} // namespace sidecar::vst3
