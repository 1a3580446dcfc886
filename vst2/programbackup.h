#pragma once
// A program as it was when it was selected: what SetProgram writes back into the plug-in when the
// host leaves the program, so that edits not saved through state or presets are discarded.
#include <cstdint>
#include <string>
#include <vector>

namespace sidecar::vst2 {

struct TProgramBackup {
    bool Valid = false;
    int32_t Program = -1; // the program the data belongs to
    std::string Name;     // its name when the backup was taken
    std::string Extra;    // always empty
    // Chunk plug-ins: a copy of the program chunk; others: the parameter values as float32.
    std::vector<uint8_t> Data;
    int32_t DataSize = 0; // chunk plug-ins only
};

} // namespace sidecar::vst2
