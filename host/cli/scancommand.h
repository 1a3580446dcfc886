#pragma once
// The scan as both scan and sync run it from their command lines.
#include <string>
#include <vector>

#include "host/cli/commandline.h"
#include "host/cli/pluginscanner.h"

namespace sidecar {

extern const std::vector<TOptionInfo> kScanOptions;
extern const char* const kScanOptionsHelp;

struct TScanRun {
    std::vector<TScanRecord> Results;
    TScanSummary Summary;
    std::string CachePath;
};

// Raises TUsageError for wrong options, std::runtime_error when the scan cannot run.
TScanRun ScanFromCommandLine(const TCommandLine& commandLine);

} // namespace sidecar
