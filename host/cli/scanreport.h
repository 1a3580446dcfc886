#pragma once
// What a scan shows: the table at its end, and the same results as JSON for tools.
#include <string>
#include <vector>

#include "host/cli/pluginscanner.h"

namespace sidecar {

std::string ScanTable(const std::vector<TScanRecord>& results, const TScanSummary& summary,
                      const std::string& cachePath);
std::string ScanJson(const std::vector<TScanRecord>& results, const TScanSummary& summary,
                     const std::string& cachePath);

} // namespace sidecar
