#pragma once
// What the DirectX wrapper tests share: our test filters by class id (registered in the build's
// Wine prefix by the build) and a host that records MIDI output and converts song positions at
// 120 beats per minute, 960 ticks per quarter, 44100 Hz.
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "dxhost/dshowplugin.h"
#include "plugmodel/baseaudiopluginhost.h"

namespace sidecar::dxtest {

enum class TFilter : uint8_t {
    Gain = 0x01,
    TwoOutputs = 0x02,
    AcceptsNothing = 0x03,
    OverDelivers = 0x04,
    TwoPieces = 0x05,
    InPlace = 0x06,
    ReleasesTwice = 0x07,
    Synth = 0x08,
    BadAnswers = 0x09,
    RefusingSynth = 0x0A,
    FaultingSynth = 0x0B,
    MonoOnly = 0x0C,
};

inline TClassId ClassIdOf(TFilter filter) {
    TClassId id{0xA1, 0xE0, 0x1D, 0x5C, 0x01, 0x00, 0x11, 0x4A, 0x9D, 0x3B, 0x53, 0x49, 0x44, 0x45, 0x43, 0};
    id[15] = uint8_t(filter);
    return id;
}

class TRecordingHost : public TBaseAudioPluginHost {
public:
    static constexpr double kSamplesPerTick = 44100.0 * 60.0 / 120.0 / 960.0;
    int ConvertSongPosition(bool toSamples, int value) override {
        return toSamples ? int(std::lround(value * kSamplesPerTick))
                         : int(std::lround(value / kSamplesPerTick));
    }
    void MidiOut(TMidiOrigin, const TMidiBytes& message) override {
        std::lock_guard<std::mutex> guard(lock_);
        Midi.push_back(message);
    }
    void ParamAutomated(int index, float value) override { Automated.push_back({index, value}); }
    std::vector<TMidiBytes> Midi;
    std::vector<std::pair<int, float>> Automated;

private:
    std::mutex lock_;
};

inline std::unique_ptr<dxhost::TDShowPlugin> LoadFilter(TRecordingHost& host, TFilter filter, int type = 1,
                                                        int blockSize = 256) {
    PluginLoadId id;
    id.PluginType = type;
    id.DisplayName = "test filter";
    id.ClassId = ClassIdOf(filter);
    PluginLoadSettings settings;
    settings.SampleRate = 44100;
    settings.BlockSize = blockSize;
    settings.Tempo = 120.0;
    settings.TicksPerQuarter = 960;
    return std::make_unique<dxhost::TDShowPlugin>(&host, id, settings);
}

// One interleaved buffer per bus, as the dispatcher hands them over.
struct TBlock {
    TBlock(const dxhost::TDShowPlugin& plugin, int frames, float fill = 0.0f) {
        for (const PinInfo& pin : plugin.PinTable(true))
            In.emplace_back(size_t(frames * pin.Channels + 256), fill);
        for (const PinInfo& pin : plugin.PinTable(false))
            Out.emplace_back(size_t(frames * pin.Channels + 256), 0.0f);
        for (auto& b : In)
            InPointers.push_back(b.data());
        for (auto& b : Out)
            OutPointers.push_back(b.data());
    }
    std::vector<std::vector<float>> In, Out;
    std::vector<float*> InPointers, OutPointers;
};

} // namespace sidecar::dxtest
