// A 64-frame stereo block, side by side in one run: through the 64-bit shim's VST 2 face and the
// bridge (the shim loaded in this 64-bit process as any host loads it), through its VST 3 face
// (when a module folder of the same plug-in is given), the same plug-in called in-process by the
// 32-bit test host, and the raw event round trip between a 64-bit and a 32-bit process that every
// bridged block pays at least once. Compare ratios, not times.
//   shim_bench SHIM.dll PLUGIN32.dll TESTHOST32.exe [--vst3 MODULE.vst3] [blocks]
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
#include "vst3/vst3abi.h"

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

// The module as a VST 3 host drives it: the factory's first class, set up for 64-frame blocks,
// active and processing, one process call per block with stereo buses.
TFigures ThroughVst3Face(const std::string& folder, int count) {
    namespace v3 = sidecar::vst3;
    const std::string name = folder.substr(folder.find_last_of("\\/") + 1);
    const std::string file = folder + "\\Contents\\x86_64-win\\" + name;
    HMODULE module = LoadLibraryA(file.c_str());
    if (!module) throw std::runtime_error("cannot load " + file);
    auto init =
        reinterpret_cast<v3::InitModuleProc>(reinterpret_cast<void*>(GetProcAddress(module, "InitDll")));
    auto entry = reinterpret_cast<v3::GetFactoryProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetPluginFactory")));
    if (!init || !entry || !init()) throw std::runtime_error(file + " is no VST 3 module");
    v3::IPluginFactory* factory = entry();
    v3::PClassInfo info{};
    void* made = nullptr;
    if (!factory || factory->getClassInfo(0, &info) != v3::kResultOk ||
        factory->createInstance(info.cid, v3::IID_IComponent.Bytes, &made) != v3::kResultOk || !made)
        throw std::runtime_error(file + " made no component");
    auto* component = static_cast<v3::IComponent*>(made);
    component->initialize(nullptr);
    void* asked = nullptr;
    component->queryInterface(v3::IID_IAudioProcessor.Bytes, &asked);
    auto* processor = static_cast<v3::IAudioProcessor*>(asked);
    if (!processor) throw std::runtime_error(file + " has no audio processor");
    v3::ProcessSetup setup{v3::kRealtime, v3::kSample32, kFrames, 44100.0};
    processor->setupProcessing(setup);
    component->setActive(1);
    processor->setProcessing(1);
    std::vector<float> inL(kFrames, 0.25f), inR(kFrames, 0.25f), outL(kFrames), outR(kFrames);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    v3::AudioBusBuffers in{}, out{};
    in.numChannels = out.numChannels = 2;
    in.channelBuffers32 = inputs;
    out.channelBuffers32 = outputs;
    v3::ProcessContext context{};
    context.state = v3::kPlaying | v3::kTempoValid;
    context.sampleRate = 44100;
    context.tempo = 120;
    v3::ProcessData data{};
    data.processMode = v3::kRealtime;
    data.symbolicSampleSize = v3::kSample32;
    data.numSamples = kFrames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.processContext = &context;
    TFigures figures = Measure(count, [&] {
        processor->process(data);
        context.projectTimeSamples += kFrames;
    });
    processor->setProcessing(0);
    component->setActive(0);
    processor->release();
    component->terminate();
    component->release();
    factory->release();
    if (auto exit =
            reinterpret_cast<v3::ExitModuleProc>(reinterpret_cast<void*>(GetProcAddress(module, "ExitDll"))))
        exit();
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
        std::fprintf(
            stderr, "usage: shim_bench SHIM.dll PLUGIN32.dll TESTHOST32.exe [--vst3 MODULE.vst3] [blocks]\n");
        return 2;
    }
    int next = 4;
    std::string vst3Module;
    if (argc > 5 && std::string(argv[4]) == "--vst3") {
        vst3Module = ToWindowsPath(argv[5]);
        next = 6;
    }
    int count = argc > next ? std::max(100, std::atoi(argv[next])) : 2000;
    try {
        TFigures event = EventRoundTrip(count);
        TFigures direct = InProcess32(ToWindowsPath(argv[3]), ToWindowsPath(argv[2]), count);
        TFigures shim = ThroughShim(ToWindowsPath(argv[1]), count);
        TFigures face{};
        if (!vst3Module.empty()) face = ThroughVst3Face(vst3Module, count);
        std::printf("\n64-frame stereo block, %d blocks (microseconds)\n%-46s %9s %9s %9s %9s %12s\n", count,
                    "", "median", "p99", "p99.9", "max", "median/event");
        PrintRow("event round trip, 64-bit <-> 32-bit process", event, event.Median);
        PrintRow("32-bit host, plug-in in-process", direct, event.Median);
        PrintRow("64-bit host, shim + bridge (VST 2 face)", shim, event.Median);
        if (!vst3Module.empty()) PrintRow("64-bit host, shim + bridge (VST 3 face)", face, event.Median);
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
