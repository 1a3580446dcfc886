// The fault matrix of DirectX plug-ins, through the real bridge: every kind of fault at every point
// where the bridge calls the filter (testplugins/dx/fault_matrix.cpp names them; the bridge's timer
// calls no filter code, so there is no idle row). Assertions as for VST 2 (faultmatrixsupport.h);
// each test prints its row for docs/fault-matrix.md.
#include <gtest/gtest.h>

#include "tests/e2e/faultmatrixsupport.h"
#include "tests/e2e/vst2support.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

constexpr uint8_t kFaultMatrixFilter = 0x0D;

// The load joins the filter to the graph and starts the streams (open, activation); no idle point.
const TFaultStandard kDx{[] { return DxFilterToLoad(kFaultMatrixFilter); }, nullptr, 1, true};

} // namespace

TEST(DxFaultMatrix, Entry) {
    FaultRow(kDx, "entry");
}
TEST(DxFaultMatrix, Open) {
    FaultRow(kDx, "open");
}
TEST(DxFaultMatrix, Activation) {
    FaultRow(kDx, "activation");
}
TEST(DxFaultMatrix, Process) {
    FaultRow(kDx, "process");
}
TEST(DxFaultMatrix, ParameterSet) {
    FaultRow(kDx, "param");
}
TEST(DxFaultMatrix, ProgramSwitch) {
    FaultRow(kDx, "program");
}
TEST(DxFaultMatrix, StateSave) {
    FaultRow(kDx, "save");
}
TEST(DxFaultMatrix, StateLoad) {
    FaultRow(kDx, "load");
}
TEST(DxFaultMatrix, EditorOpen) {
    FaultRow(kDx, "editor");
}
