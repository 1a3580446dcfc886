#include "tests/support/testplugin.h"

#include <stdexcept>

#include "util/bytestream.h"

namespace sidecar {

std::atomic<TTestPlugin*> gLastTestPlugin{nullptr};
PluginLoadId gLastLoadId;
int gLastShellCount = -1;

namespace {
volatile uintptr_t gNowhere = 0;
}

TTestPlugin::TTestPlugin(TAudioPluginHostIf& host, const PluginLoadId& id, const PluginLoadSettings& settings)
    : TBaseAudioPlugin(&host, id, settings) {
    Loaded = true;
    Vendor = "Sidecar Tests";
    ParamCount = 4;
    ProgramCount = 3;
    std::vector<PinInfo> inputs{PinInfo{"Main In", 2, 1}, PinInfo{"Side In", 1, 1}};
    std::vector<PinInfo> outputs{PinInfo{"Main Out", 2, 1}, PinInfo{"Aux Out", 1, 0}};
    ReplacePins(NextDescribeTicket(), inputs, outputs);
    gLastLoadId = id;
    gLastShellCount = id.ShellList ? id.ShellList->Count() : 0;
    gLastTestPlugin = this;
}

int TTestPlugin::Process(float* const* inputs, float* const* outputs, int frames) {
    ++ProcessCalls;
    ProcessThread = GetCurrentThreadId();
    if (BlockOutputPins().empty()) return frames;
    LastInputPointers.assign(inputs, inputs + 3);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < frames; ++i)
            outputs[c][i] = inputs[c][i] * 2 + float(c);
    for (int n = MidiBurst.exchange(0); n > 0; --n)
        HostMidiOut(TMidiOrigin::Live, TMidiBytes{0x90, uint8_t(n & 0x7F), 100, 0});
    return frames;
}

int TTestPlugin::ProcessPins(float* const* inputs, float* const* outputs, int frames) {
    ++ProcessCalls;
    if (BlockOutputPins().empty()) return frames;
    const int channels[2] = {2, 1};
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < frames * channels[p]; ++i)
            outputs[p][i] = inputs[p][i] * 3;
    return frames;
}

void TTestPlugin::SaveLoadState(TByteStream& stream, TStateDirection direction) {
    if (direction == TStateDirection::Save) {
        std::vector<uint8_t> bytes(static_cast<size_t>(StateSize));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = StateByte(int64_t(i));
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        return;
    }
    LoadedState.assign(size_t(stream.Size()), 0);
    stream.SetPosition(0);
    stream.ReadBuffer(LoadedState.data(), stream.Size());
    ++StateLoads;
}

std::string TTestPlugin::GetParamName(int index) {
    if (nameRaises_) throw std::runtime_error("no name today");
    return "Param " + std::to_string(index);
}

float TTestPlugin::GetParamValue(int index) {
    if (index == kRaiseOnGetValue) throw std::runtime_error("the plug-in raised");
    if (index == kFaultOnGetValue) *reinterpret_cast<volatile int*>(gNowhere) = 1;
    return values_[size_t(index) % 4];
}

void TTestPlugin::SetParamValue(int index, bool refreshEditors, float value, bool notify) {
    switch (index) {
    case kTriggerNotifyChanged:
        keySuffix_ = " renamed";
        HostNotifyChanged(7, TChangeSource::Plugin);
        return;
    case kTriggerMessageBox:
        Host->MessageBox("Error|" + std::string(294, 'm'), kWarningStyle);
        return;
    case kTriggerMidiBurst:
        MidiBurst = int(value);
        return;
    case kTriggerNameRaises:
        nameRaises_ = true;
        return;
    case kTriggerStateSize:
        StateSize = int64_t(value);
        return;
    case kTriggerNoPins: {
        std::vector<PinInfo> none;
        ReplacePins(NextDescribeTicket(), none, none);
        return;
    }
    default:
        values_[size_t(index) % 4] = value;
        TBaseAudioPlugin::SetParamValue(index, refreshEditors, value, notify);
    }
}

} // namespace sidecar
