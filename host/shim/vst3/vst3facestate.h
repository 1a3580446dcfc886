#pragma once
// The face's state in a host's project: a container of ours, versioned, around exactly the state
// the plug-in gives a direct host (a VST 2 plug-in's bank as a direct host writes it to a file, a
// VST 3 or DirectX plug-in's state as the bridge saves it). Also what a host that replaces a VST 2
// plug-in by this one hands over: the VST 2 plug-in's preset, with or without the header such a
// host puts before it, or its bare chunk. Plain C++ over bytes, so it is tested without a host.
//
// Container, little-endian: "SCV3", version (1), what the payload is (the bridge's load kind),
// flags (1: bypassed, 2: parameters follow), payload size (64-bit), payload, then, with flag 2,
// the current program and the parameter values (int32 program, int32 count, float values): what
// a direct host keeps besides the bank of a VST 2 plug-in without chunks, whose programs may not
// hold the edits made since the last program change.
#include <cstdint>
#include <vector>

namespace sidecar::shim {

constexpr uint32_t kFaceStateVersion = 1;
constexpr uint32_t kFaceStateBypassed = 1;
constexpr uint32_t kFaceStateHasParameters = 2;

struct TFaceParameters {
    int32_t Program = 0;
    std::vector<float> Values;
};

struct TFaceState {
    enum class TKind {
        Ours,      // our container
        Preset,    // a VST 2 program or bank preset ("CcnK"), possibly after the migration header
        BareChunk, // anything else: a VST 2 plug-in's chunk as a host kept it
        Refused,   // our container of a newer version, or one that is cut short
    };
    TKind Kind = TKind::Refused;
    int32_t What = 0; // for Ours: the bridge's load kind of the payload
    bool Bypassed = false;
    bool HasBypass = false;
    std::vector<uint8_t> Payload;
    bool HasParameters = false;
    TFaceParameters Parameters;
};

std::vector<uint8_t> WriteFaceState(int32_t what, bool bypassed, const std::vector<uint8_t>& payload,
                                    const TFaceParameters* parameters = nullptr);
TFaceState ReadFaceState(const std::vector<uint8_t>& bytes);

} // namespace sidecar::shim
