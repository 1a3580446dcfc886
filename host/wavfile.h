#pragma once
// A small WAV reader and writer: PCM 16, 24 and 32-bit integer and 32 and 64-bit float, any
// channel count, plain or extensible format chunk. Samples are held as doubles in -1..1 so that
// every format survives a round trip unchanged. Malformed files raise TWavError; nothing is read
// beyond a chunk or the file.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sidecar {

class TWavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TSampleFormat { Int16, Int24, Int32, Float32, Float64 };

struct TWavAudio {
    int32_t SampleRate = 44100;
    int Channels = 2;
    TSampleFormat Format = TSampleFormat::Float32;
    std::vector<double> Samples; // interleaved, Frames() x Channels

    size_t Frames() const { return Channels > 0 ? Samples.size() / size_t(Channels) : 0; }
};

TWavAudio DecodeWav(const uint8_t* data, size_t size);
std::vector<uint8_t> EncodeWav(const TWavAudio& audio);

TWavAudio ReadWavFile(const std::string& path);
void WriteWavFile(const std::string& path, const TWavAudio& audio);

// "f32", "i16", "i24", "i32", "f64"; false for anything else.
bool ParseSampleFormat(const std::string& text, TSampleFormat& format);
const char* SampleFormatName(TSampleFormat format);

} // namespace sidecar
