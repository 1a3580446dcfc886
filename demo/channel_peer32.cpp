// A client end of the channel without a plug-in: started like the bridge ("-name N -handle H"),
// it serves the commands of peerprotocol.h so that the channel can be shown, tested and measured.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "comms/commands.h"
#include "comms/sharedmemoryintf.h"
#include "comms/wirerecords.h"
#include "demo/peerprotocol.h"
#include "util/textformat.h"

using namespace sidecar;

namespace {

DWORD gMainThread = 0;
bool gVerbose = false;

struct PingPongNames {
    std::string prefix;
};

DWORD WINAPI PingPongThread(void* parameter) {
    auto* names = static_cast<PingPongNames*>(parameter);
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, (names->prefix + "_ping").c_str());
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, (names->prefix + "_pong").c_str());
    delete names;
    while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0)
        SetEvent(pong);
    return 0;
}

DWORD WINAPI SpinPongThread(void* parameter) {
    auto* name = static_cast<std::string*>(parameter);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name->c_str());
    delete name;
    auto* word =
        mapping ? static_cast<volatile LONG*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (!word) return 1;
    for (;;) {
        LONG value = *word;
        if (value == -1) break;
        if (value & 1)
            InterlockedExchange(const_cast<LONG*>(word), value + 1);
        else
            YieldProcessor();
    }
    UnmapViewOfFile(const_cast<LONG*>(word));
    CloseHandle(mapping);
    return 0;
}

int32_t Echo(TChannelCommand& command) {
    std::swap(command.Param1, command.Param2);
    command.Value1 += 1;
    command.Value2 *= 2;
    command.Text = "<" + command.Text + ">";
    int32_t sum = 0;
    for (int64_t i = 0; i < command.DataSize; ++i) {
        sum += command.Data[i];
        command.Data[i] = uint8_t(command.Data[i] + 1);
    }
    return sum + 7;
}

// Two bridge commands answered recognisably, so that a host's encoding and decoding of them can
// be checked against something other than what it sent: options come back as supported | 0x200
// and values << 1; every audio sample comes back + 1, and the events as one controller message.
void AnswerOptions(TChannelCommand& command) {
    command.Param1 |= 0x200;
    command.Param2 <<= 1;
}

void AnswerProcess(TChannelCommand& command) {
    ProcessBlock block;
    if (command.DataSize < int64_t(sizeof block)) return;
    std::memcpy(&block, command.Data, sizeof block);
    if (block.EventOffset < int32_t(sizeof block) ||
        int64_t(block.EventOffset) + int64_t(sizeof(BridgeEvent)) > command.DataCapacity)
        return;
    for (int64_t at = sizeof block; at + 4 <= block.EventOffset; at += 4) {
        float sample;
        std::memcpy(&sample, command.Data + at, 4);
        sample += 1.0f;
        std::memcpy(command.Data + at, &sample, 4);
    }
    BridgeEvent event{};
    event.Midi.Type = kEventMidi;
    event.Midi.Message = 0xB0 | 0x07 << 8 | 0x63 << 16;
    std::memcpy(command.Data + block.EventOffset, &event, sizeof event);
    int32_t count = 1;
    std::memcpy(command.Data + offsetof(ProcessBlock, EventCount), &count, sizeof count);
    command.DataSize = block.EventOffset + int64_t(sizeof event);
}

int32_t CallBack(TSharedMemoryIntf& channel, int32_t size) {
    if (size < 0) size = 0;
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i)
        payload[size_t(i)] = PeerPattern(i);
    int32_t result = 0, param1 = size, param2 = 0;
    int64_t value1 = 0, value2 = 0;
    std::string text = "from peer";
    if (!channel.SendCommandFull(kPeerLane3Data, result, param1, param2, value1, value2, text, size, size,
                                 payload.data(), false))
        return -1;
    return result;
}

int32_t Serve(TSharedMemoryIntf& channel, TChannelCommand& command) {
    switch (command.Command) {
    case CtlServerGone:
        PostThreadMessageA(gMainThread, WM_QUIT, 0, 0);
        return 0;
    case CtlClientHello:
    case CtlClientGone:
        return 0;
    }
    if (command.Command == CmdSetOptions) {
        AnswerOptions(command);
        return 0;
    }
    if (command.Command == CmdProcess) {
        AnswerProcess(command);
        return 0;
    }
    switch (PeerCode(command.Command)) {
    case kPeerEcho:
        return Echo(command);
    case kPeerWhere:
        return GetCurrentThreadId() == gMainThread ? 1 : 0;
    case kPeerSleep:
        Sleep(DWORD(command.Param1));
        return command.Param2;
    case kPeerCallBack:
        return CallBack(channel, command.Param1);
    case kPeerVanish:
        ExitProcess(3);
    case kPeerHelloAgain:
        channel.NotifyRemote(CtlClientHello, LPARAM(command.Param1), true);
        return 1;
    case kPeerStartPingPong:
        CreateThread(nullptr, 0, PingPongThread, new PingPongNames{command.Text}, 0, nullptr);
        return 1;
    case kPeerNothing:
        return 0;
    case kPeerStartSpinPong:
        CreateThread(nullptr, 0, SpinPongThread, new std::string(command.Text), 0, nullptr);
        return 1;
    case kPeerLaneSize:
        if (command.Param1 < 0 || command.Param1 >= kLaneCount) return -1;
        return int32_t(channel.Lane(command.Param1).MappedSize());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    gMainThread = GetCurrentThreadId();
    std::string name;
    long long handle = 0;
    uint32_t idleTimeout = 20000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "-name")
            name = argv[i + 1];
        else if (option == "-handle")
            handle = std::atoll(argv[i + 1]);
        else if (option == "-idle")
            idleTimeout = uint32_t(std::atol(argv[i + 1]));
        else if (option == "-verbose")
            gVerbose = std::string(argv[i + 1]) == "1";
        else if (option == "-handover") // "memory" or "events": how this end hands requests over
            SetEnvironmentVariableA("SIDECAR_HANDOVER", argv[i + 1]);
    }
    if (name.empty() || handle == 0) {
        std::fprintf(stderr, "usage: channel_peer32 -name CHANNEL -handle WINDOW [-idle MS] [-verbose 1] "
                             "[-handover memory|events]\n");
        return 2;
    }
    // Make sure this thread has a message queue before the host can post to it.
    MSG message;
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);

    TChannelEvents events;
    events.OnCommand = Serve;
    events.OnLog = [](TSharedMemoryIntf&, const std::string& text, bool isError) {
        if (gVerbose || isError) std::fprintf(stderr, "peer: %s\n", text.c_str());
    };
    try {
        TSharedMemoryIntf channel(name, std::move(events), reinterpret_cast<HWND>(intptr_t(handle)));
        channel.IdleTimeout = idleTimeout;
        SetTimer(nullptr, 0, 250, nullptr);
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            if (message.message == WM_TIMER && message.hwnd == nullptr) {
                channel.CheckConnection();
                continue;
            }
            DispatchMessageA(&message);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "peer: %s\n", e.what());
        return 1;
    }
    return 0;
}
