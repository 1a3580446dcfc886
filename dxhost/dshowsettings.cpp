// TDShowPlugin: parameters through the media-parameter interfaces, programs through the static
// presets, MIDI key names, DXi transport notifications and state through IPersistStream.
#include <cmath>
#include <cstdio>
#include <vector>

#include "dxhost/dshowplugin.h"
#include "dxhost/streamadapter.h"
#include "plugmodel/baseaudioplugineditor.h"
#include "util/bytestream.h"
#include "util/faultguard.h"
#include "util/fpu.h"
#include "util/numberformat.h"
#include "util/textformat.h"

namespace sidecar::dxhost {

namespace {
std::string Narrow(const WCHAR* text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < limit && text[i]; ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}
} // namespace

bool TDShowPlugin::GetParamInfo(int index, MP_PARAMINFO& info) {
    if (index < 0 || index >= ParamCount || !Intf.ParamInfo) return false;
    info = MP_PARAMINFO{};
    return SUCCEEDED(Intf.ParamInfo->GetParamInfo(DWORD(index), &info));
}

bool TDShowPlugin::ReadParam(int index, float& value, MP_PARAMINFO& info) {
    if (index < 0 || index >= ParamCount || !Intf.Params || !Intf.ParamInfo) return false;
    value = 0.0f;
    if (FAILED(Intf.Params->GetParam(DWORD(index), &value))) return false;
    return GetParamInfo(index, info);
}

std::string TDShowPlugin::GetParamName(int index) {
    if (index < 0 || index >= ParamCount || !Intf.ParamInfo) return {};
    WCHAR* text = nullptr;
    if (SUCCEEDED(Intf.ParamInfo->GetParamText(DWORD(index), &text)) && text) {
        std::string name = Narrow(text, 256);
        CoTaskMemFree(text);
        if (!name.empty()) return name;
    }
    MP_PARAMINFO info;
    return GetParamInfo(index, info) ? Narrow(info.szLabel, 32) : std::string();
}

std::string TDShowPlugin::GetParamLabel(int index) {
    MP_PARAMINFO info;
    return GetParamInfo(index, info) ? Narrow(info.szUnitText, 32) : std::string();
}

float TDShowPlugin::GetParamValue(int index) {
    float value;
    MP_PARAMINFO info;
    if (!ReadParam(index, value, info)) return 0.0f;
    float range = info.mpdMaxValue - info.mpdMinValue;
    // A parameter without a range has only one value: its start.
    if (!(range != 0.0f) || !std::isfinite(range)) return 0.0f;
    return (value - info.mpdMinValue) / range;
}

std::string TDShowPlugin::GetParamDisplay(int index) {
    float value;
    MP_PARAMINFO info;
    if (!ReadParam(index, value, info)) return {};
    switch (info.mpType) {
    case kParamInt:
    case kParamEnum:
        return std::isfinite(value) ? std::to_string(std::lround(value)) : std::string();
    case kParamFloat:
        return FormatNumber(value);
    case kParamBool:
        return value != 0.0f ? "True" : "False";
    default:
        return {};
    }
}

void TDShowPlugin::SetParamValue(int index, bool refreshEditors, float value, bool notify) {
    MP_PARAMINFO info;
    if (!Intf.Params || !GetParamInfo(index, info)) return;
    float real = info.mpdMinValue + (info.mpdMaxValue - info.mpdMinValue) * value;
    ResetFpuState();
    HRESULT hr = Intf.Params->SetParam(DWORD(index), real);
    ResetFpuState();
    if (FAILED(hr)) return;
    TBaseAudioPlugin::SetParamValue(index, refreshEditors, value, notify);
}

void TDShowPlugin::AutomateParam(int index, float value) {
    HostParamAutomated(index, value);
}

std::string TDShowPlugin::GetProgramName(int index) {
    if (!Intf.Presets) return {};
    // 1024 wide characters and a terminator, whatever unit the filter takes the limit in.
    std::vector<WCHAR> buffer(2 * 1024 + 2, 0);
    if (FAILED(Intf.Presets->GetPresetName(index, buffer.data(), 1024))) return {};
    buffer.back() = 0;
    return Narrow(buffer.data(), 1024);
}

void TDShowPlugin::SetProgram(int index) {
    if (!Intf.Presets || FAILED(Intf.Presets->SelectPreset(index))) return;
    RedrawEditors(true);
}

void TDShowPlugin::RenameProgram(int index, std::string& name, bool) {
    name = GetProgramName(index);
}

std::string TDShowPlugin::GetMidiKeyName(int key) {
    char buffer[256] = {};
    IMfxNameList* list = nullptr;
    if (Intf.SoftSynth2) {
        IMfxNameSets* sets = nullptr;
        if (SUCCEEDED(Intf.SoftSynth2->GetNameSets(0, &sets)) && sets) {
            if (FAILED(sets->GetNameList(0, 0, &list))) list = nullptr;
            sets->Release();
        }
    } else if (Intf.SoftSynth) {
        if (FAILED(Intf.SoftSynth->GetNameList(0, 0, &list))) list = nullptr;
    }
    if (!list) return {};
    std::string name;
    if (SUCCEEDED(list->GetKeyName(key, buffer, 255))) {
        buffer[255] = 0;
        name = buffer;
    }
    list->Release();
    return name;
}

void TDShowPlugin::SetPlaying(bool playing) {
    int oldPosition = SongPosition;
    int frames = LastFrameCount;
    TBaseAudioPlugin::SetPlaying(playing);
    if (!Intf.SoftSynth) return;
    if (playing)
        Intf.SoftSynth->OnStart(Ticks(SongPosition));
    else
        Intf.SoftSynth->OnStop(Ticks(oldPosition + frames - 1));
}

void TDShowPlugin::SetSongPosition(int samples, bool jumped) {
    int oldPosition = SongPosition;
    TBaseAudioPlugin::SetSongPosition(samples, jumped);
    if (Intf.SoftSynth && Playing && jumped)
        Intf.SoftSynth->OnLoop(Ticks(SongPosition), Ticks(oldPosition - 1));
}

void TDShowPlugin::SaveLoadState(TByteStream& stream, TStateDirection direction) {
    const bool save = direction == TStateDirection::Save;
    if (!Loaded || !Intf.PersistStream) return;
    auto* adapter = new TMyStreamAdapter(&stream, TStreamOwnership::NotOwned);
    adapter->AddRef();
    IPersistStream* persist = Intf.PersistStream;
    HRESULT hr;
    try {
        // A fault inside the filter becomes an error of this transfer; the bridge goes on.
        hr = save ? GuardedCall([&] { return persist->Save(adapter, TRUE); })
                  : GuardedCall([&] { return persist->Load(adapter); });
    } catch (...) {
        adapter->Release();
        ResetFpuState();
        throw;
    }
    adapter->Release();
    ResetFpuState();
    if (FAILED(hr))
        throw std::runtime_error(FormatText(save ? "The filter could not save its state (0x%08lX)"
                                                 : "The filter could not load the state (0x%08lX)",
                                            (unsigned long)hr));
    if (!save) RedrawEditors(true);
}

} // namespace sidecar::dxhost
