#include <cstdio>

#include "comms/commands.h"
#include "host/cli/commandline.h"
#include "host/cli/pluginsession.h"
#include "host/cli/verbs.h"

namespace sidecar {

namespace {
const char* const kCheckHelp = "usage: sidecar-host check [options]\n"
                               "\n"
                               "Starts the bridge without a plug-in, connects, sends a request on each\n"
                               "host-to-bridge lane and a load request that names no plug-in type, then\n"
                               "closes the channel and waits for the bridge to exit.\n"
                               "\n";
} // namespace

int RunCheck(const std::vector<std::string>& arguments) {
    TCommandLine commandLine("check", {}, arguments);
    if (commandLine.Help()) {
        std::printf("%s%s", kCheckHelp, kCommonOptionsHelp);
        return 0;
    }
    if (!commandLine.Positionals().empty())
        throw TUsageError("check takes no plug-in (\"" + commandLine.Positionals()[0] + "\")");
    DWORD started = GetTickCount();
    auto host = StartBridge(commandLine);
    TBridgeConnection& connection = host->Connection();
    std::printf("Bridge %s (pid %lu) connected after %lu ms; its window is %p\n",
                connection.BridgePath().c_str(), connection.Bridge().Id(), GetTickCount() - started,
                (void*)connection.Channel().RemoteWindow.load());

    // Without a plug-in the bridge answers each request with Result 0: the round trips are the check.
    connection.Send(TRefreshInfoRequest{0}, "a lane 1 request");
    std::printf("  lane 1 (description refresh): answered\n");
    TOptionsReply options = host->SetOptions(0, 0);
    std::printf("  lane 2 (options): answered (mask %d, values %d)\n", options.SupportedMask, options.Values);
    TProcessRequest block;
    block.Settings.SampleRate = 44100;
    block.Settings.BlockSize = 64;
    block.Settings.Tempo = 120;
    TProcessReply reply = host->Process(block);
    std::printf("  lane 4 (empty audio block): answered, %u events back\n", unsigned(reply.Events.size()));

    TPluginToLoad nothing;
    nothing.PluginType = -1; // names no plug-in type: the bridge must report a failed load
    nothing.DisplayName = "nothing";
    try {
        host->Load(nothing);
        throw TBridgeError("The bridge reported a load of nothing as loaded");
    } catch (const TBridgeError& e) {
        if (std::string(e.what()).find("could not load") == std::string::npos) throw;
    }
    std::printf("  load request without a plug-in type: reported as failed, as it should\n");

    DWORD exitCode = host->Close();
    if (connection.Bridge().Running()) throw TBridgeError("The bridge did not exit after the channel closed");
    std::printf("  channel closed: the bridge exited with code %lu\n", exitCode);
    if (exitCode != 0) throw TBridgeError("The bridge exited with code " + std::to_string(exitCode));
    std::printf("Bridge check passed.\n");
    return 0;
}

} // namespace sidecar
