// A bounded soak: 64-frame blocks flow through the bridge on one thread while another changes
// parameters and programs and saves and loads state, as a host's main thread does. No reply may
// be lost, the audio and returned MIDI must be those of a run without the interleaved commands
// (our plug-ins' output does not depend on them), and the bridge's handles and memory stay flat.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

// Blocks of a test sine with a note on every 16th block and its note off 8 blocks later.
// changesState: the main thread also switches programs and loads states (for a plug-in whose
// output does not depend on them; a synth's voices end when its state is loaded).
TRun Soak(const std::string& plugin, int blocks, bool interleave, bool changesState) {
    TBridgeHost host(TBridgeOptions{});
    host.Start();
    const TPluginDescription d = host.Load(Vst2PluginToLoad(plugin));
    host.Activate(DefaultSettings(d, 44100, kFrames, 120.0));
    TRun run;
    std::atomic<bool> flowing{true};
    std::thread mainThread([&] {
        // What a host's main thread does meanwhile: every call must be answered.
        for (int i = 0; interleave && flowing; ++i) {
            if (!d.Params.empty()) host.SetParam(i % int(d.Params.size()), float(i % 100) / 100.0f);
            if (changesState && !d.ProgramNames.empty()) host.SetProgram(i % int(d.ProgramNames.size()));
            std::vector<uint8_t> state = host.SaveState();
            if (changesState && i % 4 == 0) host.LoadState(state);
            host.Refresh(kRefreshParameters | kRefreshPrograms);
            ++run.Interleaved;
        }
    });
    HANDLE bridge = host.Connection().Bridge().Handle();
    for (int b = 0; b < blocks; ++b) {
        TProcessRequest request = StereoBlock(d, int64_t(b) * kFrames, kFrames, false);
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
    struct Case {
        const char* plugin;
        bool changesState;
    } cases[] = {{"sidecar_programs", true}, {"sidecar_synth", false}};
    // 3000 blocks (4.4 s of audio) on every test run; scripts/run-soak.sh sets SIDECAR_SOAK_BLOCKS.
    char text[16] = {};
    const int blocks =
        GetEnvironmentVariableA("SIDECAR_SOAK_BLOCKS", text, sizeof text) ? std::atoi(text) : 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        TRun alone = Soak(c.plugin, blocks, false, false);
        TRun busy = Soak(c.plugin, blocks, true, c.changesState);
        EXPECT_GT(busy.Interleaved, 10) << "the main thread hardly ran";
        ASSERT_EQ(busy.Audio.size(), alone.Audio.size());
        EXPECT_TRUE(busy.Audio == alone.Audio) << "the audio differs from the run without main-thread work";
        EXPECT_EQ(busy.Midi, alone.Midi);
        std::printf("%s: %d main-thread rounds; bridge handles %lu -> %lu, commit %.1f -> %.1f MiB\n",
                    c.plugin, busy.Interleaved, busy.HandlesWarm, busy.HandlesEnd,
                    double(busy.MemoryWarm) / (1 << 20), double(busy.MemoryEnd) / (1 << 20));
        EXPECT_LE(busy.HandlesEnd, busy.HandlesWarm + 16);
        EXPECT_LE(busy.MemoryEnd, busy.MemoryWarm + (1 << 20));
    }
}
