// The fault matrix of VST 2 plug-ins, through the real bridge: every kind of fault at every point
// where the bridge calls the plug-in. Whatever the plug-in does, the host hears back within its
// reply time-out; where the bridge survives, it goes on serving correctly; where it cannot (the
// plug-in ends the process or hangs a thread for ever), the host learns it within the time-out.
// Each test prints its row of the matrix (docs/fault-matrix.md shows them all).
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/e2e/faultmatrixsupport.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

// testplugins/vst2/fault_matrix.cpp: entry, open, activation and the program switch are reached by
// the load as well; the bridge's timer calls the plug-in's idle.
const TFaultStandard kVst2{[] { return Vst2PluginToLoad("sidecar_fault_matrix"); },
                           [](TBridgeHost&, const TPluginDescription&) { Sleep(500); }, 1, false};

} // namespace

TEST(Vst2FaultMatrix, Entry) {
    FaultRow(kVst2, "entry");
}
TEST(Vst2FaultMatrix, Open) {
    FaultRow(kVst2, "open");
}
TEST(Vst2FaultMatrix, Activation) {
    FaultRow(kVst2, "activation");
}
TEST(Vst2FaultMatrix, Process) {
    FaultRow(kVst2, "process");
}
TEST(Vst2FaultMatrix, ParameterSet) {
    FaultRow(kVst2, "param");
}
TEST(Vst2FaultMatrix, ProgramSwitch) {
    FaultRow(kVst2, "program");
}
TEST(Vst2FaultMatrix, StateSave) {
    FaultRow(kVst2, "save");
}
TEST(Vst2FaultMatrix, StateLoad) {
    FaultRow(kVst2, "load");
}
TEST(Vst2FaultMatrix, Idle) {
    FaultRow(kVst2, "idle");
}
TEST(Vst2FaultMatrix, EditorOpen) {
    FaultRow(kVst2, "editor");
}
