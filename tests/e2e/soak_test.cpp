// A bounded soak: 64-frame blocks flow through the bridge on one thread while another changes
// parameters and programs and saves and loads state, as a host's main thread does. No reply may
// be lost, the audio and returned MIDI must be those of a run without the interleaved commands
// (our plug-ins' output does not depend on them), and the bridge's handles and memory stay flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <windows.h>

#include <psapi.h> // after windows.h

#include "comms/commands.h"
#include "host/bridgehost.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

constexpr int32_t kFrames = 64;

struct TRun {
    std::vector<float> Audio;   // left channel of every block
    std::vector<uint32_t> Midi; // returned MIDI messages, in order
    DWORD HandlesWarm = 0, HandlesEnd = 0;
    SIZE_T MemoryWarm = 0, MemoryEnd = 0;
    int Interleaved = 0;
};

// Wine answers no handle count for another process: then handles stay 0 and are not compared.
void Measure(HANDLE process, DWORD& handles, SIZE_T& memory) {
    if (!GetProcessHandleCount(process, &handles)) handles = 0;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(process, &counters, sizeof counters);
    memory = counters.PagefileUsage;
}

// A plug-in of the soak and what the main thread may do to it without changing its output.
struct TSoakCase {
    const char* Name;
    std::function<TPluginToLoad()> ToLoad;
    // The main thread also switches programs, and loads states (for a plug-in whose output does
    // not depend on them; a synth's voices end when its state is loaded).
    bool SwitchesPrograms, LoadsStates;
    // The parameters the main thread sets (empty: all of them).
    std::vector<int> Params;
    // Blocks in one interleaved buffer per pin.
    bool PerPin = false;
};

// Blocks of a test sine with a note on every 16th block and its note off 8 blocks later.
TRun Soak(const TSoakCase& c, int blocks, bool interleave) {
    TBridgeHost host(TBridgeOptions{});
    host.Start();
    const TPluginDescription d = host.Load(c.ToLoad());
    std::vector<int> params = c.Params;
    for (int i = 0; params.empty() && i < int(d.Params.size()); ++i)
        params.push_back(i);
    host.Activate(DefaultSettings(d, 44100, kFrames, 120.0));
    TRun run;
    std::atomic<bool> flowing{true};
    std::thread mainThread([&] {
        // What a host's main thread does meanwhile: every call must be answered.
        for (int i = 0; interleave && flowing; ++i) {
            if (!params.empty()) host.SetParam(params[size_t(i) % params.size()], float(i % 100) / 100.0f);
            if (c.SwitchesPrograms && !d.ProgramNames.empty())
                host.SetProgram(i % int(d.ProgramNames.size()));
            std::vector<uint8_t> state = host.SaveState();
            if (c.LoadsStates && i % 4 == 0) host.LoadState(state);
            host.Refresh(kRefreshParameters | kRefreshPrograms);
            ++run.Interleaved;
        }
    });
    HANDLE bridge = host.Connection().Bridge().Handle();
    for (int b = 0; b < blocks; ++b) {
        TProcessRequest request = StereoBlock(d, int64_t(b) * kFrames, kFrames, c.PerPin);
        if (b % 16 == 0)
            request.Events.push_back(MidiEvent(b % kFrames, 0x90, uint8_t(60 + b / 16 % 12), 100));
        if (b % 16 == 8) request.Events.push_back(MidiEvent(0, 0x80, uint8_t(60 + b / 16 % 12), 0));
        TProcessReply reply = host.Process(request);
        run.Audio.insert(run.Audio.end(), reply.Outputs[0].begin(), reply.Outputs[0].end());
        for (const BridgeEvent& event : reply.Events)
            run.Midi.push_back(uint32_t(event.Midi.Message));
        if (b == blocks / 4) Measure(bridge, run.HandlesWarm, run.MemoryWarm);
    }
    Measure(bridge, run.HandlesEnd, run.MemoryEnd);
    flowing = false;
    mainThread.join();
    EXPECT_EQ(host.Close(), 0u);
    return run;
}

} // namespace

TEST(Soak, BlocksFlowUnchangedWhileTheMainThreadWorksAndNothingGrows) {
    // The DirectX gain's output depends on its gain and its presets: only its stored "Shape"
    // changes, and its own state goes back in (the fault-matrix filter passes its input through
    // whatever its programs say).
    const TSoakCase cases[] = {
        {"sidecar_programs", [] { return Vst2PluginToLoad("sidecar_programs"); }, true, true, {}},
        {"sidecar_synth", [] { return Vst2PluginToLoad("sidecar_synth"); }, false, false, {}},
        {"sidecar_vst3_synth", [] { return Vst3ToLoad("sidecar_vst3_synth"); }, false, true, {}},
        {"sidecar_vst3_fault_matrix", [] { return Vst3ToLoad("sidecar_vst3_fault_matrix"); }, true, true, {}},
        {"sidecar_dx_gain", [] { return DxFilterToLoad(0x01); }, false, true, {2}, true},
        {"sidecar_dx_fault_matrix", [] { return DxFilterToLoad(0x0D); }, true, true, {}, true},
    };
    // 3000 blocks (4.4 s of audio) on every test run; scripts/run-soak.sh sets SIDECAR_SOAK_BLOCKS.
    char text[16] = {};
    const int blocks =
        GetEnvironmentVariableA("SIDECAR_SOAK_BLOCKS", text, sizeof text) ? std::atoi(text) : 3000;
    for (const TSoakCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRun alone = Soak(c, blocks, false);
        TRun busy = Soak(c, blocks, true);
        EXPECT_GT(busy.Interleaved, 10) << "the main thread hardly ran";
        // Notes reach the instruments: the VST 3 recorder writes them into its audio.
        EXPECT_TRUE(std::any_of(alone.Audio.begin(), alone.Audio.end(), [](float v) { return v != 0.0f; }));
        ASSERT_EQ(busy.Audio.size(), alone.Audio.size());
        EXPECT_TRUE(busy.Audio == alone.Audio) << "the audio differs from the run without main-thread work";
        EXPECT_EQ(busy.Midi, alone.Midi);
        std::printf("%s: %d main-thread rounds, %zu MIDI messages back; bridge handles %lu -> %lu, commit "
                    "%.1f -> %.1f MiB\n",
                    c.Name, busy.Interleaved, busy.Midi.size(), busy.HandlesWarm, busy.HandlesEnd,
                    double(busy.MemoryWarm) / (1 << 20), double(busy.MemoryEnd) / (1 << 20));
        EXPECT_LE(busy.HandlesEnd, busy.HandlesWarm + 16);
        EXPECT_LE(busy.MemoryEnd, busy.MemoryWarm + (1 << 20));
    }
}
