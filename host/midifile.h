#pragma once
// Reads the channel messages of a standard MIDI file (format 0 or 1) with their times in
// seconds, following the file's tempo changes. System-exclusive and meta events other than
// tempo are skipped. Malformed files raise TMidiFileError; nothing is read beyond a chunk.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sidecar {

class TMidiFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TTimedMidi {
    double Seconds = 0;
    uint8_t Status = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
};

// Sorted by time; messages at the same time keep their order in the file.
std::vector<TTimedMidi> DecodeMidiFile(const uint8_t* data, size_t size);
std::vector<TTimedMidi> ReadMidiFile(const std::string& path);

} // namespace sidecar
