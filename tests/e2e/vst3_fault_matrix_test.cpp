// The fault matrix of VST 3 plug-ins, through the real bridge: every kind of fault at every point
// where the bridge calls the module (testplugins/vst3/fault_matrix.cpp names them). Assertions as
// for VST 2 (faultmatrixsupport.h); each test prints its row for docs/fault-matrix.md.
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/e2e/faultmatrixsupport.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// A block reports the meter; the bridge's timer hands it to the controller. Level and Meter.
const TFaultStandard kVst3{[] { return Vst3ToLoad("sidecar_vst3_fault_matrix"); },
                           [](TBridgeHost& host, const TPluginDescription& d) {
                               host.Process(StereoBlock(d, 0, 64, false));
                               Sleep(500);
                           },
                           2, false};

} // namespace

TEST(Vst3FaultMatrix, Entry) {
    FaultRow(kVst3, "entry");
}
TEST(Vst3FaultMatrix, Open) {
    FaultRow(kVst3, "open");
}
TEST(Vst3FaultMatrix, Activation) {
    FaultRow(kVst3, "activation");
}
TEST(Vst3FaultMatrix, Process) {
    FaultRow(kVst3, "process");
}
TEST(Vst3FaultMatrix, ParameterSet) {
    FaultRow(kVst3, "param");
}
TEST(Vst3FaultMatrix, ProgramSwitch) {
    FaultRow(kVst3, "program");
}
TEST(Vst3FaultMatrix, StateSave) {
    FaultRow(kVst3, "save");
}
TEST(Vst3FaultMatrix, StateLoad) {
    FaultRow(kVst3, "load");
}
TEST(Vst3FaultMatrix, Idle) {
    FaultRow(kVst3, "idle");
}
TEST(Vst3FaultMatrix, EditorOpen) {
    FaultRow(kVst3, "editor");
}

// A module whose getState faults still loads and plays: the controller only misses the
// component's state at the load.
TEST(Vst3FaultMatrix, FaultInTheStateSyncAtLoadLeavesThePluginPlaying) {
    SetEnvironmentVariableA("SIDECAR_FAULT", "save:access");
    TLoggedBridge bridge;
    SetEnvironmentVariableA("SIDECAR_FAULT", nullptr);
    const TPluginDescription& d = bridge->Load(Vst3ToLoad("sidecar_vst3_fault_matrix"));
    bridge->Activate(DefaultSettings(d, 44100, 64, 120.0));
    TProcessReply reply = bridge->Process(StereoBlock(d, 0, 64, false));
    EXPECT_EQ(OutputSample(reply, false, 0, 17), TestSine(17, 0));
    EXPECT_EQ(bridge.LogLines("EXCEPTION (component state to controller)").size(), 1u) << bridge.Log();
}

// The parameter flush before a state save runs the plug-in's process; a process that faults
// must not cost the host its state.
TEST(Vst3FaultMatrix, StateIsSavedWhenTheFlushBeforeItFaults) {
    SetEnvironmentVariableA("SIDECAR_FAULT", "process:access");
    TLoggedBridge bridge;
    SetEnvironmentVariableA("SIDECAR_FAULT", nullptr);
    bridge->Load(Vst3ToLoad("sidecar_vst3_fault_matrix"));
    const std::vector<uint8_t> before = bridge->SaveState();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(bridge->SetParam(0, 0.75f), 0.75f);
    EXPECT_EQ(bridge->SaveState(), before); // the component's state does not hold the level
    EXPECT_EQ(bridge.LogLines("EXCEPTION (FlushParameterChanges)").size(), 1u) << bridge.Log();
}
