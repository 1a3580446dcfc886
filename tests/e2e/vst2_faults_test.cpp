// Faults inside a bridged VST 2 plug-in's processReplacing and getParameter: the command answers
// Result 0, the bridge logs the fault, and the next commands are served as before.
#include <gtest/gtest.h>

#include <functional>

#include "comms/commands.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostwindow.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// A stereo block through the crash plug-in (out = in), sent as is to read its Result.
struct TBlockOutcome {
    int32_t Result = -1;
    bool PassedThrough = false;
    bool Silent = false; // every output sample is the 0 the host wrote
};

TBlockOutcome SendBlock(TBridgeHost& host, const TPluginDescription& d) {
    TProcessBlock block;
    block.Build(StereoBlock(d, 0, 64, false));
    TBlockOutcome outcome;
    outcome.Result = host.Connection()
                         .Send(CmdProcess, "the audio block", 0, 0, 0, std::string(), block.Data(),
                               block.DataSize(), block.BufferSize(), true)
                         .Result;
    TProcessReply reply = block.Read();
    outcome.PassedThrough = reply.Outputs[1][63] == TestSine(63, 1) && reply.Outputs[1][63] != 0.0f;
    outcome.Silent = true;
    for (const std::vector<float>& channel : reply.Outputs)
        for (float sample : channel)
            outcome.Silent = outcome.Silent && sample == 0.0f;
    return outcome;
}

} // namespace

TEST(Vst2PluginFaults, FaultAnswersResultZeroAndTheBridgeServesOn) {
    struct Case {
        const char* name;
        int32_t switchParam;   // turned on to fault, off again afterwards
        uint32_t commandInLog; // the command the fault is reported for
        bool faultsInProcess;
    } cases[] = {
        {"processReplacing", 0, CmdProcess, true},
        {"getParameter", 1, CmdSetParam, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLoggedBridge bridge;
        const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_crash_process"));
        ASSERT_EQ(d.Params.size(), 2u);
        bridge->Activate(DefaultSettings(d, 44100, 512, 120.0));
        ASSERT_TRUE(SendBlock(bridge.Host(), d).PassedThrough);

        // Switching on: CmdSetParam answers the value getParameter reads back (float bits).
        float answered = bridge->SetParam(c.switchParam, 1.0f);
        if (c.faultsInProcess) {
            EXPECT_EQ(answered, 1.0f);
            TBlockOutcome faulted = SendBlock(bridge.Host(), d);
            EXPECT_EQ(faulted.Result, 0);
            // Nothing of a block the plug-in faulted in reaches the host: it reads its own silence.
            EXPECT_TRUE(faulted.Silent);
            EXPECT_FALSE(faulted.PassedThrough);
        } else {
            EXPECT_EQ(answered, 0.0f) << "Result 0";
        }
        char expected[64];
        std::snprintf(expected, sizeof expected, "EXCEPTION (ShareCommand %.8x): ", unsigned(c.commandInLog));
        EXPECT_EQ(bridge.LogLines(expected).size(), 1u) << bridge.Log();

        // Switched off again (setParameter alone does not fault), the plug-in works as before.
        bridge->SetParam(c.switchParam, 0.0f);
        EXPECT_EQ(bridge->SetParam(c.switchParam == 0 ? 1 : 0, 0.25f), 0.25f);
        EXPECT_TRUE(SendBlock(bridge.Host(), d).PassedThrough);
        EXPECT_EQ(bridge->Refresh(kRefreshParameters).Params[size_t(c.switchParam)].Display, "off");
        EXPECT_TRUE(bridge->Connection().Connected());
    }
}

TEST(Vst2PluginFaults, AnEditorThatFaultedLeavingAThreadInItsModuleClosesCleanly) {
    // A GUI framework's editor that faults in its open leaves a thread of its own waiting inside
    // the module; unloading that module at the end crashed the bridge as it exited.
    SetEnvironmentVariableA("SIDECAR_FAULT", "editor:framework");
    TLoggedBridge bridge;
    SetEnvironmentVariableA("SIDECAR_FAULT", nullptr);
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_fault_matrix"));
    ASSERT_TRUE(d.HasEditor);
    static test::THostWindow window("Faulting editor host");
    EXPECT_EQ(bridge->OpenEditor(window.Handle(), 0, 0).Window, 0);
    EXPECT_EQ(bridge.LogLines("(exception code 0x").size(), 1u) << bridge.Log();
    EXPECT_EQ(bridge->Close(), 0u) << bridge.Log();
    EXPECT_EQ(bridge.LogLines("its module stays loaded").size(), 1u) << bridge.Log();
}
