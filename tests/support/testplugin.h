#pragma once
// A plug-in made for the dispatcher tests: it processes in both layouts with a recognisable
// formula, reports what it was created from, and misbehaves on request (raises, faults, floods
// the host with MIDI, asks questions with long texts).
#include <atomic>
#include <string>
#include <vector>

#include "plugmodel/baseaudioplugin.h"

namespace sidecar {

// Parameter indexes that make the test plug-in do something instead of storing a value.
enum : int {
    kTriggerNotifyChanged = 90, // renames its keys, then HostNotifyChanged(7, TChangeSource::Plugin)
    kTriggerMessageBox = 91,    // asks the host with a 300-character text
    kTriggerMidiBurst = 92,     // sends value MIDI events during the next Process
    kTriggerNameRaises = 93,    // GetParamName raises from now on
    kTriggerStateSize = 94,     // the next saved state has value bytes
    kTriggerNoPins = 95,        // has no audio pins from now on (an instrument without outputs)
    kRaiseOnGetValue = 13,      // GetParamValue raises a C++ exception
    kFaultOnGetValue = 14,      // GetParamValue writes through a null pointer
};

class TTestPlugin : public TBaseAudioPlugin {
public:
    TTestPlugin(TAudioPluginHostIf& host, const PluginLoadId& id, const PluginLoadSettings& settings);

    // Per channel: out[c] = in[c] * 2 + c. Per pin: every sample of output pin p = input pin p * 3.
    int Process(float* const* inputs, float* const* outputs, int frames) override;
    int ProcessPins(float* const* inputs, float* const* outputs, int frames) override;
    void Reset() override { ++Resets; }
    // Saves StateSize bytes of StateByte(i); a load keeps what it was given.
    void SaveLoadState(TByteStream& stream, TStateDirection direction) override;
    std::string GetParamName(int index) override;
    std::string GetParamLabel(int) override { return "dB"; }
    std::string GetParamDisplay(int index) override { return std::to_string(values_[size_t(index) % 4]); }
    float GetParamValue(int index) override;
    void SetParamValue(int index, bool refreshEditors, float value, bool notify) override;
    std::string GetMidiKeyName(int key) override { return "Key " + std::to_string(key) + keySuffix_; }
    std::string GetProgramName(int index) override { return "Program " + std::to_string(index); }
    int GetCurrentProgram() override { return 1; }
    std::string GetVersionText() override { return "2.5"; }
    int GetUniqueId() override { return 0x54657374; }

    std::atomic<int> Resets{0};
    std::atomic<int> MidiBurst{0};
    std::atomic<int> ProcessCalls{0};
    std::atomic<DWORD> ProcessThread{0};
    std::atomic<int> StateLoads{0};
    std::vector<uint8_t> LoadedState;
    int64_t StateSize = 0;
    std::vector<const float*> LastInputPointers;
    int ShellEntriesGiven = -1;

private:
    float values_[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    std::string keySuffix_;
    bool nameRaises_ = false;
};

constexpr uint8_t StateByte(int64_t i) {
    return uint8_t((i * 31 + 5) & 0xFF);
}

// The last plug-in the factory made, for tests to inspect (one bridge per test).
extern std::atomic<TTestPlugin*> gLastTestPlugin;
extern PluginLoadId gLastLoadId;
extern int gLastShellCount;

} // namespace sidecar
