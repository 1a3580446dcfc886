#pragma once
// What the tests of wrapped plug-ins share: wrapping, running the test host of either bitness, and
// comparing what two runs wrote.
#include <string>
#include <utility>
#include <vector>

#include "tests/support/hostrun.h"

namespace sidecar::e2e {

std::string FolderOf(const std::string& path);
std::string ReadText(const std::string& path);
std::vector<float> ReadFloats(const std::string& path);
std::vector<std::string> Lines(const std::string& text);

// The 32-bit test host (beside the 32-bit test plug-ins) and the 64-bit one (beside this test).
std::string TestHost32();
std::string TestHost64();

struct TTestRun {
    THostRun Process;
    std::string Log;
    std::vector<float> Audio;
    std::string Folder;
};

// One run of a test host into a fresh folder.
TTestRun RunTestHost(const std::string& host, const std::string& plugin, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& environment = {});
// What a run (or one plug-in of a session) wrote into folder.
TTestRun ReadTestRun(const std::string& folder);

// `sidecar-host wrap ARGS --out FRESH_FOLDER`; returns the wrapped file's path.
std::string Wrap(const std::vector<std::string>& args);
// The same for one plug-in and further options of wrap.
std::string Wrap(const std::string& plugin, const std::vector<std::string>& options);
// What the shim reported beside a wrapped file (empty when all went well).
std::string ShimLogOf(const std::string& shim);

// A log as comparable between a direct and a wrapped run (SysEx frames and the synth's transport
// flags, which the bridge builds itself, left out).
std::string Comparable(const std::string& log);
void ExpectSameRuns(const TTestRun& direct, const TTestRun& shim);
// The peak the log gives for a block, -1 when it has none.
float Peak(const TTestRun& run, int block);

} // namespace sidecar::e2e
