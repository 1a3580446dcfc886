// Round-trip cost of a lane 4 request between this 64-bit process and the 32-bit channel peer,
// for several payload sizes, beside the raw cost of one event round trip between the same two
// processes: the floor that no channel request can beat. Compare the ratios, not the times.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "demo/peerprotocol.h"
#include "host/channelthread.h"
#include "host/childprocess.h"
#include "host/programlocator.h"

using namespace sidecar;

namespace {

struct Figures {
    double min, median, p99;
};

double NowMicroseconds() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * 1e6 / double(frequency.QuadPart);
}

Figures Summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    return {samples.front(), samples[n / 2], samples[std::min(n - 1, n * 99 / 100)]};
}

template <typename F> Figures Measure(int iterations, F&& once) {
    for (int i = 0; i < iterations / 10 + 1; ++i)
        once(); // warm-up
    std::vector<double> samples;
    samples.reserve(size_t(iterations));
    for (int i = 0; i < iterations; ++i) {
        double start = NowMicroseconds();
        if (!once()) {
            std::fprintf(stderr, "a round trip failed\n");
            std::exit(1);
        }
        samples.push_back(NowMicroseconds() - start);
    }
    return Summarise(samples);
}

} // namespace

int main(int argc, char** argv) {
    int iterations = argc > 1 ? std::max(20, std::atoi(argv[1])) : 300;
    std::string peer = FindCompanionProgram("channel_peer32.exe");
    if (peer.empty()) {
        std::fprintf(stderr, "channel_roundtrip_bench: channel_peer32.exe not found (set SIDECAR_BIN32)\n");
        return 1;
    }
    TChannelThread server(NewChannelName(), nullptr, nullptr);
    TChildProcess client;
    client.Start(peer, BridgeArguments(server.Name(), server.Channel().OwnWindow));
    server.Channel().SetPeerProcess(client.Handle());
    if (!server.WaitForClient(30000)) {
        std::fprintf(stderr, "the peer did not connect\n");
        return 1;
    }
    TSharedMemoryIntf& channel = server.Channel();

    std::string events = server.Name() + "_bench";
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, (events + "_ping").c_str());
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, (events + "_pong").c_str());
    int32_t started = 0;
    channel.SendCommandEx(OnLane(1, kPeerStartPingPong), started, 0, 0, 0, 0, events);
    Figures raw = Measure(iterations, [&] {
        SetEvent(ping);
        return WaitForSingleObject(pong, 5000) == WAIT_OBJECT_0;
    });

    std::printf("Round trip between a 64-bit and a 32-bit process, %d samples each (microseconds)\n",
                iterations);
    std::printf("%-28s %10s %10s %10s %14s\n", "", "min", "median", "p99", "median / event");
    std::printf("%-28s %10.1f %10.1f %10.1f %14.2f\n", "event round trip (floor)", raw.min, raw.median,
                raw.p99, 1.0);
    for (size_t payload : {size_t(0), size_t(4096), size_t(65536)}) {
        std::vector<uint8_t> data(payload, 0x5A);
        Figures f = Measure(iterations, [&] {
            int32_t result = 0;
            return channel.SendData(OnLane(4, kPeerNothing), result, int64_t(payload), int64_t(payload),
                                    data.data(), true, 0);
        });
        std::string label = "lane 4 request, " + std::to_string(payload / 1024) + " KiB";
        if (payload == 0) label = "lane 4 request, 0 bytes";
        std::printf("%-28s %10.1f %10.1f %10.1f %14.2f\n", label.c_str(), f.min, f.median, f.p99,
                    f.median / raw.median);
    }
    CloseHandle(ping);
    CloseHandle(pong);
    return 0;
}
