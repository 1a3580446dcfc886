// sidecar-host: the reference host on the command line. One verb per run; a failure is one line
// on stderr and a non-zero exit code (1 failure, 2 wrong usage).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/cli/commandline.h"
#include "host/cli/verbs.h"
#include "util/numberformat.h"

using namespace sidecar;

namespace {

const char* const kHelp =
    "usage: sidecar-host VERB [options]\n"
    "\n"
    "The reference host: starts the 32-bit bridge (Sidecar32.exe) and drives a plug-in in it.\n"
    "\n"
    "verbs:\n"
    "  info PLUGIN      load the plug-in and print its description (--json for JSON)\n"
    "  render PLUGIN    process a WAV file or a tone (and MIDI) through the plug-in into a WAV file\n"
    "  check            start the bridge, exchange a few commands, report\n"
    "  state save|load PLUGIN FILE   the plug-in's state to or from a file\n"
    "  preset save|load PLUGIN FILE  a program (FXP) or bank (FXB) file to or from the plug-in\n"
    "  list-dx          the DirectX plug-ins registered for 32-bit programs, with their class ids\n"
    "  editor PLUGIN    show the plug-in's editor in a window (--screenshot FILE.png for a picture)\n"
    "  wrap PLUGIN --out DIR  a 64-bit VST 2 plug-in for any 64-bit host that runs PLUGIN in the bridge\n"
    "  scan [PATH...]   load every 32-bit plug-in found, each in a bridge of its own, and show a table\n"
    "  sync [PATH...] --out DIR  scan, then wrap every plug-in that loads into DIR and keep DIR current\n"
    "\n"
    "Every verb takes --help. Exit code 0 on success, 1 on failure, 2 on wrong usage.\n";

// One line, whatever the message holds.
void PrintError(const std::string& message) {
    std::string line = message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "sidecar-host: %s\n", line.c_str());
}

} // namespace

int main(int argc, char** argv) {
    SetupNumberFormat();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    std::string verb = arguments[0];
    arguments.erase(arguments.begin());
    try {
        if (verb == "--help" || verb == "-h" || verb == "help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (verb == "info") return RunInfo(arguments);
        if (verb == "render") return RunRender(arguments);
        if (verb == "check") return RunCheck(arguments);
        if (verb == "state") return RunState(arguments);
        if (verb == "preset") return RunPreset(arguments);
        if (verb == "list-dx") return RunListDx(arguments);
        if (verb == "editor") return RunEditor(arguments);
        if (verb == "wrap") return RunWrap(arguments);
        if (verb == "scan") return RunScan(arguments);
        if (verb == "sync") return RunSync(arguments);
        throw TUsageError("Unknown verb \"" + verb + "\" (see sidecar-host --help)");
    } catch (const TUsageError& e) {
        PrintError(e.what());
        return 2;
    } catch (const std::exception& e) {
        PrintError(e.what());
        return 1;
    }
}
