#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sidecar {

struct TBridgeCommandLine {
    std::string Name;   // channel name, taken verbatim
    int64_t Handle = 0; // the host's channel window
    // "-editors floating" or "-editors embedded" (lower case); empty: the bridge decides.
    std::string EditorMode;
    // "-group G": this process serves group G and takes further channels from hosts that join it.
    std::string Group;
    bool Valid() const { return !Name.empty() && Handle != 0; }
};

// Scans "-name N", "-handle H", "-editors M" and "-group G" (case-insensitive options, left to right, a later
// one wins). The argument after an option is always its value, even when it looks like an option.
TBridgeCommandLine ScanCommandLine(const std::vector<std::string>& arguments);

// A decimal integer, or 0 when the whole text is not one.
int64_t ParseDecimalHandle(const std::string& text);

} // namespace sidecar
