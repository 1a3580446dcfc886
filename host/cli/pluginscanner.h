#pragma once
// A scan: every source loaded in a bridge of its own, several at once, each within its time
// limit, the cache written as each one finishes. Sources the cache holds unchanged are not loaded
// again; one the cache holds "in-progress" was being loaded when an earlier scan died, and is
// marked as the likely cause instead of being loaded again.
#include <functional>
#include <string>
#include <vector>

#include "host/cli/scancache.h"
#include "host/cli/scanload.h"
#include "host/cli/scansources.h"

namespace sidecar {

struct TScanOptions {
    int Jobs = 1;
    TScanLimits Limits;
    bool Rescan = false;  // load everything again, the plug-ins an earlier scan died on too
    bool Progress = true; // the progress line on stderr
};

struct TScanSummary {
    int Loaded = 0;    // sources loaded in this run
    int FromCache = 0; // sources taken from the cache
};

// Results in the order of sources. Raises TScanCacheError when the cache cannot be written.
std::vector<TScanRecord> ScanSources(const std::vector<TScanSource>& sources, TScanCache& cache,
                                     const TSkipList& skipList, const TScanOptions& options,
                                     TScanSummary& summary);

// A plug-in that could not be used (one on the skip list is no failure).
bool IsFailure(TScanStatus status);

} // namespace sidecar
