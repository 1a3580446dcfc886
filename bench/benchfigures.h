#pragma once
// What every benchmark of ours reports of a series of timings (microseconds).
#include <algorithm>
#include <vector>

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

} // namespace sidecar::bench
