// sidecar-host as a user runs it: exit codes and one-line errors for the ways a run goes wrong
// before any plug-in loads (missing file, not a plug-in, no bridge, a bridge that dies or stays
// silent), and help on every verb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "host/childprocess.h"
#include "host/programlocator.h"
#include "tests/support/hostrun.h"

using namespace sidecar;

namespace {

// Runs sidecar-host as its own process through RunSidecarHost and checks exit code, stdout and
// stderr. A table of failing argument lists drives the first test. Each run must exit with the
// listed code and end stderr with one line that starts with "sidecar-host: " and holds the
// expected fragment. The other tests cover a passing bridge check, a load the bridge refuses, and
// usage on stdout with nothing on stderr for every verb. WriteTempFile makes the files the table
// names, and the first test deletes them after its last case.
std::string WriteTempFile(const std::string& name, const std::string& contents) {
    std::string path = UniqueTempPath(name);
    // CREATE_ALWAYS truncates any file already at that path, so the file holds exactly the given
    // contents.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, contents.data(), DWORD(contents.size()), &written, nullptr);
    CloseHandle(file);
    return path;
}

} // namespace

TEST(HostCli, FailuresEndWithOneLineAndTheirExitCode) {
    // The 32-bit channel peer is used two ways below: as a real 32-bit module named as the
    // plug-in, and as a bridge that connects but knows no load request.
    const std::string peer = FindCompanionProgram("channel_peer32.exe");
    ASSERT_FALSE(peer.empty());
    // The host's own 64-bit executable is given as the module of the 64-bit case and as the bridge
    // of the case that ends before its hello.
    const std::string self = OwnFolder() + "sidecar-host.exe";
    const std::string noBridge = "C:\\nowhere\\Sidecar32.exe";
    const std::string textAsDll = WriteTempFile("sidecar_not_a_plugin.dll", "just some text, not a module\n");
    const std::string textFile = WriteTempFile("sidecar_notes.txt", "notes\n");
    // As the table lists them, exit code 2 marks argument errors and 1 marks a run that fails on
    // files, modules or the bridge.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        DWORD exitCode;
        const char* fragment;
        bool bridgePrintsToo = false; // a console program as the bridge writes to our stderr as well
    } cases[] = {
        {"missing plug-in", {"info", "C:\\nowhere\\missing.dll"}, 1, "missing.dll: no such file"},
        {"text file named .dll", {"info", textAsDll}, 1, "is not a plug-in (not a Windows module)"},
        {"text file without a plug-in extension", {"info", textFile}, 1, "is not a plug-in"},
        {"64-bit module", {"render", self, "--type", "vst2", "--out", "x.wav"}, 1, "64-bit module"},
        {"unknown type", {"info", peer, "--type", "au"}, 2, "Unknown plug-in type"},
        {"unknown option", {"info", peer, "--colour"}, 2, "Unknown option --colour"},
        {"unknown verb", {"play"}, 2, "Unknown verb"},
        {"render without output", {"render", peer, "--type", "vst2"}, 2, "--out"},
        {"render input missing",
         {"render", peer, "--type", "vst2", "--out", "x.wav", "--in", "C:\\nowhere\\in.wav"},
         1,
         "Cannot open"},
        {"state without save or load", {"state", peer}, 2, "state needs save or load"},
        {"state save without a file", {"state", "save", peer, "--type", "vst2"}, 2, "needs PLUGIN and FILE"},
        {"value out of range",
         {"state", "save", peer, "--type", "vst2", "x.state", "--set", "0=2"},
         2,
         "--set needs INDEX=VALUE"},
        {"rename without an index",
         {"preset", "save", peer, "--type", "vst2", "x.fxp", "--rename", "Lead"},
         2,
         "--rename needs PROGRAM=NAME"},
        {"load only option on save",
         {"preset", "save", peer, "--type", "vst2", "x.fxp", "--then-save", "y"},
         2,
         "Unknown option --then-save"},
        {"bank on a load that saves nothing",
         {"preset", "load", peer, "--type", "vst2", textFile, "--bank"},
         2,
         "--bank only says what --then-save writes"},
        {"unknown answer",
         {"preset", "load", peer, "--type", "vst2", textFile, "--invalid-id", "maybe"},
         2,
         "--invalid-id needs yes or no"},
        {"preset file missing",
         {"preset", "load", peer, "--type", "vst2", "C:\\nowhere\\x.fxp"},
         1,
         "Cannot open C:\\nowhere\\x.fxp"},
        {"bridge missing", {"info", peer, "--type", "vst2", "--bridge", noBridge}, 1, "does not exist"},
        {"check with the bridge missing", {"check", "--bridge", noBridge}, 1, "does not exist"},
        // sidecar-host itself, started as the bridge, exits with code 2 at once.
        {"bridge ends before its hello", {"check", "--bridge", self}, 1, "ended (exit code 2)", true},
        // The channel peer connects but knows no load request.
        {"bridge does not answer the load",
         {"info", peer, "--type", "vst2", "--bridge", peer, "--timeout", "3"},
         1,
         "did not answer the load request within 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        THostRun run = RunSidecarHost(c.arguments);
        EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
        ASSERT_FALSE(run.Err.empty());
        // The trailing newline is required so the last line is a whole line.
        ASSERT_EQ(run.Err.back(), '\n') << run.Err;
        // Searching from size() - 2 skips the final newline and finds the one before the last
        // line; for "a\nsidecar-host: x\n" it finds index 1, and the last line starts at 2.
        size_t lastLine = run.Err.find_last_of('\n', run.Err.size() - 2);
        lastLine = lastLine == std::string::npos ? 0 : lastLine + 1;
        // When the bridge writes to the same stderr, its output may come before the host's line,
        // so only the last line is held to the rules.
        if (!c.bridgePrintsToo) {
            EXPECT_EQ(lastLine, 0u) << "more than one line: " << run.Err;
        }
        // 14 is the length of "sidecar-host: ", which the last line must start with.
        EXPECT_EQ(run.Err.compare(lastLine, 14, "sidecar-host: "), 0) << run.Err;
        // Searching from lastLine keeps a match in the bridge's earlier output from counting.
        EXPECT_NE(run.Err.find(c.fragment, lastLine), std::string::npos) << run.Err;
    }
    // The temporary files are removed only after every case has run, since several cases name
    // them.
    DeleteFileA(textAsDll.c_str());
    DeleteFileA(textFile.c_str());
}

TEST(HostCli, CheckPassesAgainstTheRealBridge) {
    // No --bridge option is given; the three phrases may appear anywhere in stdout.
    THostRun run = RunSidecarHost({"check"});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    EXPECT_NE(run.Out.find("lane 2 (options): answered"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("the bridge exited with code 0"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Bridge check passed."), std::string::npos) << run.Out;
}

TEST(HostCli, ALoadTheRealBridgeRefusesEndsWithOneLine) {
    // A 32-bit module that is no plug-in of any standard the bridge knows.
    const std::string module = FindCompanionProgram("channel_peer32.exe");
    THostRun run = RunSidecarHost({"info", module, "--type", "vst2"});
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_NE(run.Err.find("sidecar-host: The bridge could not load"), std::string::npos) << run.Err;
    // The first newline being the last character shows stderr is exactly one line.
    EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
}

TEST(HostCli, EveryVerbHasHelp) {
    // The list mixes top-level help, plain verbs and sub-verbs such as state load, with both -h
    // and --help.
    for (std::vector<std::string> arguments :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"info", "--help"},
                                               {"render", "-h"},
                                               {"check", "--help"},
                                               {"state", "--help"},
                                               {"state", "load", "--help"},
                                               {"preset", "save", "-h"},
                                               {"scan", "--help"},
                                               {"sync", "-h"}}) {
        // Only the first word goes into the trace, so the two state cases share a label.
        SCOPED_TRACE(arguments[0]);
        THostRun run = RunSidecarHost(arguments);
        EXPECT_EQ(run.ExitCode, 0u);
        // rfind from position 0 can only match at the start, so usage must be the very first text
        // on stdout.
        EXPECT_EQ(run.Out.rfind("usage: sidecar-host", 0), 0u) << run.Out;
        EXPECT_TRUE(run.Err.empty()) << run.Err;
    }
}
