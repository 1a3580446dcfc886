// A 64-frame stereo block three ways, side by side in one run: through the 64-bit shim and the
// bridge (the shim loaded in this 64-bit process as any host loads it), the same plug-in called
// in-process by the 32-bit test host, and the raw event round trip between a 64-bit and a 32-bit
// process that every bridged block pays at least once. Compare ratios, not times.
//   shim_bench SHIM.dll PLUGIN32.dll TESTHOST32.exe [blocks]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include "bench/benchfigures.h"
#include "comms/handover.h"
#include "demo/peerprotocol.h"
#include "host/channelthread.h"
#include "host/childprocess.h"
#include "host/pluginfile.h"
#include "host/programlocator.h"
#include "vst2/vst2abi.h"

using namespace sidecar;
using sidecar::bench::Measure;
using sidecar::bench::Summarise;
using sidecar::bench::TFigures;
using namespace sidecar::vst2;

namespace {

constexpr int32_t kFrames = 64;

TFigures EventRoundTrip(int count) {
    std::string peer = FindCompanionProgram("channel_peer32.exe");
    if (peer.empty()) throw std::runtime_error("channel_peer32.exe not found");
    TChannelThread server(NewChannelName(), nullptr, nullptr);
    TChildProcess client;
    client.Start(peer, BridgeArguments(server.Name(), server.Channel().OwnWindow));
    server.Channel().SetPeerProcess(client.Handle());
    if (!server.WaitForClient(30000)) throw std::runtime_error("the peer did not connect");
    std::string events = server.Name() + "_bench";
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, (events + "_ping").c_str());
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, (events + "_pong").c_str());
    int32_t started = 0;
    server.Channel().SendCommandEx(OnLane(1, kPeerStartPingPong), started, 0, 0, 0, 0, events);
    TFigures figures = Measure(count, [&] {
        SetEvent(ping);
        WaitForSingleObject(pong, 5000);
    });
    CloseHandle(ping);
    CloseHandle(pong);
    return figures;
}

VstIntPtr __cdecl Host(AEffect*, int32_t opcode, int32_t, VstIntPtr, void*, float) {
    static VstTimeInfo time{};
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterGetTime) {
        time.sampleRate = 44100;
        time.tempo = 120;
        time.flags = kVstTransportPlaying | kVstTempoValid;
        time.samplePos += kFrames;
        return reinterpret_cast<VstIntPtr>(&time);
    }
    return 0;
}

TFigures ThroughShim(const std::string& shim, int count) {
    HMODULE module = LoadLibraryA(shim.c_str());
    if (!module) throw std::runtime_error("cannot load " + shim);
    auto entry =
        reinterpret_cast<VstPluginMainProc>(reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
    AEffect* effect = entry ? entry(Host) : nullptr;
    if (!effect || effect->numOutputs < 2) throw std::runtime_error(shim + " gave no stereo plug-in");
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<std::vector<float>> in(size_t(std::max(effect->numInputs, 0)),
                                       std::vector<float>(kFrames, 0.25f));
    std::vector<std::vector<float>> out(size_t(effect->numOutputs), std::vector<float>(kFrames));
    std::vector<float*> inputs, outputs;
    for (auto& channel : in)
        inputs.push_back(channel.data());
    for (auto& channel : out)
        outputs.push_back(channel.data());
    TFigures figures =
        Measure(count, [&] { effect->processReplacing(effect, inputs.data(), outputs.data(), kFrames); });
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    FreeLibrary(module);
    return figures;
}

// The 32-bit test host times its own process calls and logs "time median=... p99=... p999=... max=...".
TFigures InProcess32(const std::string& testHost, const std::string& plugin, int count) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string out = std::string(folder) + "sidecar_shim_bench_" + std::to_string(GetCurrentProcessId());
    TChildProcess host;
    host.Start(testHost, QuoteArgument(plugin) + " --out " + QuoteArgument(out) + " --blocks " +
                             std::to_string(count + count / 10 + 1) + " --time");
    if (!host.WaitForExit(600000) || host.ExitCode() != 0)
        throw std::runtime_error("the 32-bit test host failed");
    std::ifstream log(out + "\\log.txt");
    std::string line;
    TFigures f;
    while (std::getline(log, line))
        if (std::sscanf(line.c_str(), "time median=%lf p99=%lf p999=%lf max=%lf", &f.Median, &f.P99, &f.P999,
                        &f.Max) == 4)
            return f;
    throw std::runtime_error("the 32-bit test host logged no times");
}

void PrintRow(const char* label, const TFigures& f, double event) {
    std::printf("%-46s %9.1f %9.1f %9.1f %9.1f %12.2f\n", label, f.Median, f.P99, f.P999, f.Max,
                f.Median / event);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: shim_bench SHIM.dll PLUGIN32.dll TESTHOST32.exe [blocks]\n");
        return 2;
    }
    int count = argc > 4 ? std::max(100, std::atoi(argv[4])) : 2000;
    try {
        TFigures event = EventRoundTrip(count);
        TFigures direct = InProcess32(ToWindowsPath(argv[3]), ToWindowsPath(argv[2]), count);
        TFigures shim = ThroughShim(ToWindowsPath(argv[1]), count);
        std::printf("\n64-frame stereo block, %d blocks (microseconds)\n%-46s %9s %9s %9s %9s %12s\n", count,
                    "", "median", "p99", "p99.9", "max", "median/event");
        PrintRow("event round trip, 64-bit <-> 32-bit process", event, event.Median);
        PrintRow("32-bit host, plug-in in-process", direct, event.Median);
        PrintRow("64-bit host, shim + bridge", shim, event.Median);
        std::printf("  the shim and the bridge add %.1f us to a block: %.2f event round trips, %.1f%% of the "
                    "%.0f us period\n",
                    shim.Median - direct.Median, (shim.Median - direct.Median) / event.Median,
                    100 * (shim.Median - direct.Median) / (1e6 * kFrames / 44100), 1e6 * kFrames / 44100);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shim_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
