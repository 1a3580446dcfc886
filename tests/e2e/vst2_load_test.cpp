// Loading our VST 2 test plug-ins through the real bridge: a shell and its sub-plug-ins, a module
// that exports only "MAIN", an entry point that faults, and a plug-in that describes itself with
// absurd counts and unterminated texts.
#include <gtest/gtest.h>

#include <algorithm>

#include "comms/commands.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// Returns the text of the TBridgeError thrown by the load, or "loaded" when no error is thrown.
// Checks that search the result for "could not load" then also fail when a load that should fail
// succeeds. Other exception types are not caught and fail the test.
std::string LoadError(TBridgeHost& host, const TPluginToLoad& toLoad) {
    try {
        host.Load(toLoad);
    } catch (const TBridgeError& e) {
        return e.what();
    }
    return "loaded";
}

// Collects the text of every CmdHostStatus call the host services recorded, in the order the
// bridge made them, so a test can compare the whole sequence of progress messages.
std::vector<std::string> StatusTexts(THostServices& services) {
    std::vector<std::string> texts;
    for (const THostCall& call : services.Calls())
        if (call.Command == CmdHostStatus) texts.push_back(call.Text);
    return texts;
}

// After whatever went before, the bridge still loads and runs the gain/delay effect.
void ExpectBridgeStillServes(TBridgeHost& host) {
    // Loading a second plug-in into the same bridge after a failed load is what shows that the
    // failure stayed inside that one load.
    const TPluginDescription& d = host.Load(Vst2PluginToLoad("sidecar_gain_delay"));
    EXPECT_EQ(d.DisplayName, "Sidecar Gain Delay");
    host.Activate(DefaultSettings(d, 44100, 512, 120.0));
    TProcessReply reply = host.Process(StereoBlock(d, 0, 16, false));
    // The expected value ties output frame 15 on channel 0 to half of input frame 7 of the same
    // channel, so both the gain and the 8-frame offset must hold.
    EXPECT_EQ(reply.Outputs[0][15], 0.5f * TestSine(7, 0));
}

} // namespace

// The shell announces three sub-plug-ins, two of which differ only in letter case; the scan must
// fold them into one entry while still reporting a status line for each.
TEST(Vst2Shell, ScanListsSubPluginsOncePerNameInAnyLetterCase) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_shell"));
    EXPECT_TRUE(d.IsShell);
    EXPECT_EQ(d.Category, "shell");
    ASSERT_EQ(d.ShellEntries.size(), 2u);
    std::vector<TShellEntryInfo> entries = d.ShellEntries;
    // The bridge's order of entries is not part of what is checked, so they are sorted by id
    // before the fields are compared.
    std::sort(entries.begin(), entries.end(),
              [](const TShellEntryInfo& a, const TShellEntryInfo& b) { return a.UniqueId < b.UniqueId; });
    EXPECT_EQ(entries[0].Name, "Quiet Gain");
    EXPECT_EQ(entries[0].UniqueId, 1001);
    // "SHELL PAD" came second: the entry keeps the first spelling and takes the later id.
    EXPECT_EQ(entries[1].Name, "Shell Pad");
    EXPECT_EQ(entries[1].UniqueId, 1003);
    // Sub-plug-ins of a VST 2 shell are told apart only by their id, so each must carry the VST 2
    // type and an empty class id.
    for (const TShellEntryInfo& e : entries) {
        EXPECT_EQ(e.PluginType, kTypeVst2);
        EXPECT_EQ(e.ClassId, TClassId{});
    }
    // One opening status line, then one per sub-plug-in the shell reported, including both
    // spellings, even though only two entries survive the merge.
    EXPECT_EQ(StatusTexts(bridge->Services()),
              (std::vector<std::string>{"Scanning shell plugins", "Scanning shell plugins (Quiet Gain)",
                                        "Scanning shell plugins (Shell Pad)",
                                        "Scanning shell plugins (SHELL PAD)"}));
}

// When the host already passes shell entries, the bridge takes them as the answer and does not ask
// the shell, which shows as no status texts at all.
TEST(Vst2Shell, EntriesTheHostGivesReplaceTheScan) {
    TLoggedBridge bridge;
    TPluginToLoad toLoad = Vst2PluginToLoad("sidecar_shell");
    TShellEntryInfo given;
    given.PluginType = kTypeVst2;
    given.UniqueId = 77;
    given.Name = "Given";
    toLoad.ShellEntries = {given};
    const TPluginDescription& d = bridge->Load(toLoad);
    ASSERT_EQ(d.ShellEntries.size(), 1u);
    EXPECT_EQ(d.ShellEntries[0].Name, "Given");
    EXPECT_EQ(d.ShellEntries[0].UniqueId, 77);
    EXPECT_TRUE(StatusTexts(bridge->Services()).empty());
}

// Each id, including both case variants of the same name, must create its own sub-plug-in; the
// gain of each case proves the right one was built.
TEST(Vst2Shell, SubPluginIsCreatedByItsIdIncludingBothLetterCaseVariants) {
    struct Case {
        int32_t id;
        const char* name;
        float gain;
    } cases[] = {{1001, "Quiet Gain", 0.25f}, {1002, "Shell Pad", 0.5f}, {1003, "SHELL PAD", 0.75f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoggedBridge bridge;
        TPluginToLoad toLoad = Vst2PluginToLoad("sidecar_shell");
        toLoad.CreateShellSubPlugin = true;
        toLoad.ShellPluginId = c.id;
        const TPluginDescription& d = bridge->Load(toLoad);
        EXPECT_EQ(d.DisplayName, c.name);
        EXPECT_EQ(d.UniqueId, c.id);
        EXPECT_FALSE(d.IsShell);
        EXPECT_TRUE(d.ShellEntries.empty());
        bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
        TProcessReply reply = bridge->Process(StereoBlock(d, 0, 32, false));
        // Channel 1 must equal the input scaled by that sub-plug-in's gain at every one of the 32
        // frames; ASSERT stops at the first wrong frame and prints its index.
        for (int32_t n = 0; n < 32; ++n)
            ASSERT_EQ(reply.Outputs[1][size_t(n)], c.gain * TestSine(n, 1)) << n;
    }
}

// An id the shell does not know must fail only this load: exactly one "Finished (no effect)" log
// line, and the same bridge then loads another plug-in.
TEST(Vst2Shell, UnknownSubPluginIdFailsTheLoadOnly) {
    TLoggedBridge bridge;
    TPluginToLoad toLoad = Vst2PluginToLoad("sidecar_shell");
    toLoad.CreateShellSubPlugin = true;
    toLoad.ShellPluginId = 4242;
    EXPECT_NE(LoadError(bridge.Host(), toLoad).find("could not load"), std::string::npos);
    EXPECT_EQ(bridge.LogLines("Finished (no effect)").size(), 1u) << bridge.Log();
    ExpectBridgeStillServes(bridge.Host());
}

// The output is checked to be the negated input at every frame, which only happens if the entry
// point found through "MAIN" built a working effect.
TEST(Vst2EntryPoint, ModuleExportingOnlyMainLoads) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_main_only"));
    EXPECT_EQ(d.DisplayName, "Sidecar Main Only");
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    TProcessReply reply = bridge->Process(StereoBlock(d, 0, 8, false));
    for (int32_t n = 0; n < 8; ++n)
        EXPECT_EQ(reply.Outputs[0][size_t(n)], -TestSine(n, 0));
}

// A fault thrown inside the module's entry point must turn into an ordinary load error plus one
// log line carrying the exception's message.
TEST(Vst2EntryPoint, FaultInsideTheEntryPointFailsTheLoadAndTheBridgeServesOn) {
    TLoggedBridge bridge;
    EXPECT_NE(LoadError(bridge.Host(), Vst2PluginToLoad("sidecar_crash_entry")).find("could not load"),
              std::string::npos);
    std::vector<std::string> lines = bridge.LogLines("main() crashed - EXCEPTION: ");
    ASSERT_EQ(lines.size(), 1u) << bridge.Log();
    // Log lines may carry leading indentation, so it is stripped before the prefix is checked with
    // rfind at position 0, which is a starts-with test.
    std::string line = lines[0].substr(lines[0].find_first_not_of(' '));
    EXPECT_EQ(line.rfind("main() crashed - EXCEPTION: ", 0), 0u) << line;
    // The line must be longer than the prefix, so the exception description after it is not empty.
    EXPECT_GT(line.size(), std::string("main() crashed - EXCEPTION: ").size()) << "no message";
    ExpectBridgeStillServes(bridge.Host());
}

// The plug-in reports counts far beyond the limits and texts that fill their fields with '~'
// without a terminating NUL; the description must be clamped to the limits and every text cut at
// its field size.
TEST(Vst2BadInput, AbsurdCountsAreClampedAndUnterminatedTextsBounded) {
    TLoggedBridge bridge;
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_bad_info"));
    EXPECT_EQ(d.Params.size(), size_t(kMaxParams));
    EXPECT_EQ(d.ProgramNames.size(), size_t(kMaxPrograms));
    EXPECT_EQ(d.Inputs.size(), size_t(kMaxPins));
    ASSERT_EQ(d.Outputs.size(), 1u);
    EXPECT_EQ(d.Outputs[0].Channels, 2);
    // The streamed Warnings[0] is evaluated only when the expectation fails, that is when the
    // vector holds at least one warning.
    EXPECT_TRUE(d.Warnings.empty()) << d.Warnings[0];
    // Each text is cut at its field: the prefix and then the filler, never what lies beyond.
    auto expectText = [](const std::string& text, const std::string& prefix, size_t field) {
        EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
        EXPECT_LE(text.size(), field) << text;
        // Past the prefix only '~' filler may follow; any other character would be memory read
        // beyond the field.
        EXPECT_EQ(text.find_first_not_of('~', prefix.size()), std::string::npos) << text;
    };
    expectText(d.DisplayName, "Bad Info", 64);
    expectText(d.Vendor, "Vendor", 64);
    // Indices 0, 1 and 4095 probe the start and the far end of the clamped parameter list, so the
    // list must reach at least 4096 entries for the test to run.
    for (int i : {0, 1, 4095}) {
        SCOPED_TRACE(i);
        const TParamDescription& p = d.Params[size_t(i)];
        expectText(p.Name, "P" + std::to_string(i) + " name", 32);
        expectText(p.Label, "P" + std::to_string(i) + " label", 32);
        expectText(p.Display, "P" + std::to_string(i) + " display", 32);
        EXPECT_EQ(p.Value, 0.5f);
    }
    expectText(d.ProgramNames[0], "Program 0", 64);
    expectText(d.ProgramNames[2047], "Program 2047", 64);
    expectText(d.MidiKeyNames[0], "Key 0", 32);
    expectText(d.MidiKeyNames[127], "Key 127", 32);
    for (size_t pin : {size_t(0), size_t(kMaxPins - 1)}) {
        EXPECT_EQ(d.Inputs[pin].Channels, 2);
        EXPECT_LE(d.Inputs[pin].Name.size(), 64u);
        // Input pin n is expected to be named after channel 2n, followed straight away by the '~'
        // filler.
        EXPECT_EQ(d.Inputs[pin].Name.rfind("In " + std::to_string(2 * pin) + "~", 0), 0u)
            << d.Inputs[pin].Name;
    }

    // A block in the layout the host was told about is answered (processed or refused), and the
    // description reads back the same afterwards.
    bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
    TProcessRequest request;
    request.Settings = DefaultSettings(d, 44100, 512, 120.0);
    request.Frames = 32;
    // One input vector per channel the description reports and two 32-frame outputs for the single
    // stereo output, matching the layout the host was given.
    request.Inputs.assign(size_t(d.InputChannels()), std::vector<float>(32, 0.25f));
    request.OutputSizes = {32, 32};
    // The plug-in may process or refuse the block; only a thrown error, meaning the bridge did not
    // answer, fails here.
    EXPECT_NO_THROW(bridge->Process(request));
    // Reading the description back after processing must give the same clamped counts and bounded
    // texts as the first load.
    const TPluginDescription& again = bridge->Refresh(kRefreshParameters | kRefreshPins | kRefreshPrograms);
    EXPECT_EQ(again.Params.size(), size_t(kMaxParams));
    EXPECT_EQ(again.Inputs.size(), size_t(kMaxPins));
    expectText(again.Params[4095].Name, "P4095 name", 32);
    expectText(again.ProgramNames[2047], "Program 2047", 64);
}
