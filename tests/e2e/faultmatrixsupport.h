#pragma once
// What the fault-matrix tests of every plug-in standard share: the row loop over the kinds of
// fault, the time limits, the outcomes and the check that a surviving bridge still serves. Each
// standard supplies only its plug-in, its points and how to reach each point.
#include <functional>
#include <string>

#include "host/bridgehost.h"

namespace sidecar::e2e {

struct TFaultStandard {
    // The fault-matrix test plug-in of the standard.
    std::function<TPluginToLoad()> ToLoad;
    // What reaches the idle point, on a loaded and active plug-in (none: the standard has no such
    // point). The other points are reached alike for every standard.
    std::function<void(TBridgeHost&, const TPluginDescription&)> ReachIdle;
    // The plug-in's parameters as the bridge describes them; parameter 0 takes any value.
    size_t ParamCount = 1;
    // Blocks in one interleaved buffer per pin (else one buffer per channel).
    bool PerPin = false;
};

// Every kind of fault at this point, each in a fresh bridge: asserts what the host sees and
// prints the row of the matrix (docs/fault-matrix.md).
void FaultRow(const TFaultStandard& standard, const std::string& point);

} // namespace sidecar::e2e
