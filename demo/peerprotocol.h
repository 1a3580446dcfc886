#pragma once
// Commands that the channel peer (a client end without a plug-in) serves, for the channel demo,
// the channel tests and the round-trip benchmark. Put a lane in the top byte with OnLane.
#include <cstdint>

namespace sidecar {

enum : uint32_t {
    // Param1 <-> Param2 swapped, Value1 + 1, Value2 * 2, Text in angle brackets, every payload
    // byte + 1; Result = sum of the payload bytes received + 7.
    kPeerEcho = 0x0E01,
    // Result = 1 when served on the peer's window thread.
    kPeerWhere = 0x0E02,
    // Sleeps Param1 ms, then answers Result = Param2.
    kPeerSleep = 0x0E03,
    // Sends kPeerLane3Data with Param1 payload bytes back on lane 3; Result = the host's Result.
    // Also accepted as a window-message command (then served inside the host's sent message).
    kPeerCallBack = 0x0E04,
    // Ends the peer at once, without closing its end.
    kPeerVanish = 0x0E05,
    // Posts a second hello carrying Param1 as the window handle.
    kPeerHelloAgain = 0x0E06,
    // Starts a thread that answers every set of event "<Text>_ping" with a set of "<Text>_pong".
    kPeerStartPingPong = 0x0E07,
    // Result = the size of the peer's mapping of lane Param1 as it stands.
    kPeerLaneSize = 0x0E08,
    // Answers at once and touches nothing: the bare cost of a round trip.
    kPeerNothing = 0x0E09,
    // Starts a thread that watches the LONG in the mapping named Text: an odd value is answered
    // with the next even one, -1 ends the thread. The shared-memory floor of a round trip.
    kPeerStartSpinPong = 0x0E0A,
};

// Lane 3, peer to host: payload byte i = PeerPattern(i); Param1 = length; Text = "from peer".
constexpr uint32_t kPeerLane3Data = 0x03000E10;
constexpr uint8_t PeerPattern(int64_t i) {
    return uint8_t((i * 7 + 3) & 0xFF);
}

constexpr uint32_t OnLane(int lane, uint32_t code) {
    return (uint32_t(lane) << 24) | code;
}
constexpr uint32_t PeerCode(uint32_t command) {
    return command & 0x00FFFFFF;
}

} // namespace sidecar
