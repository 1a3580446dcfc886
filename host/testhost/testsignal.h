#pragma once
// The test host's input, shared with the tests that check what came out of it.
#include <cstdint>

namespace sidecar::testhost {

// Channel c of frame n: a triangle per channel, never above 0.5. Made of integers and a power of
// two, so the 32-bit and the 64-bit build give the same floats (a sine would not: the x87 and the
// SSE library round differently).
inline float InputSample(int64_t frame, int channel) {
    int64_t period = 100 + 10 * channel, phase = (frame + 17 * channel) % period;
    int64_t rise = phase < period / 2 ? phase : period - phase; // 0 .. period / 2
    return float(rise * 2 - period / 2) / 128.0f;
}

} // namespace sidecar::testhost
