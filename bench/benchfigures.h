#pragma once
// What every benchmark of ours measures and reports of a series of timings (microseconds).
#include <algorithm>
#include <vector>

#include "comms/handover.h"

namespace sidecar::bench {

struct TFigures {
    double Median = 0, P99 = 0, P999 = 0, Max = 0;
};

inline TFigures Summarise(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    auto at = [&](size_t permille) { return samples[std::min(n - 1, n * permille / 1000)]; };
    return {at(500), at(990), at(999), samples.back()};
}

// Times count calls of once (after a tenth as many to warm up), in microseconds.
template <typename F> TFigures Measure(int count, F&& once) {
    for (int i = 0; i < count / 10 + 1; ++i)
        once();
    std::vector<double> samples;
    samples.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        double start = HandoverNowUs();
        once();
        samples.push_back(HandoverNowUs() - start);
    }
    return Summarise(samples);
}

} // namespace sidecar::bench
