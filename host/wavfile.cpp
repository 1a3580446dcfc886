#include "host/wavfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/textformat.h"

namespace sidecar {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The sub-format GUIDs of the extensible chunk share these last 14 bytes.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

int BitsOf(TSampleFormat format) {
    switch (format) {
    case TSampleFormat::Int16:
        return 16;
    case TSampleFormat::Int24:
        return 24;
    case TSampleFormat::Int32:
    case TSampleFormat::Float32:
        return 32;
    case TSampleFormat::Float64:
        return 64;
    }
    return 0;
}

bool IsFloat(TSampleFormat format) {
    return format == TSampleFormat::Float32 || format == TSampleFormat::Float64;
}

std::string TagText(const uint8_t* p) {
    std::string tag;
    for (int i = 0; i < 4; ++i)
        tag += (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
    return tag;
}

struct TFormatChunk {
    uint16_t Tag = 0;
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint16_t BlockAlign = 0;
    uint16_t Bits = 0;
};

TSampleFormat FormatOf(const TFormatChunk& fmt) {
    if (fmt.Tag == kFormatPcm) {
        if (fmt.Bits == 16) return TSampleFormat::Int16;
        if (fmt.Bits == 24) return TSampleFormat::Int24;
        if (fmt.Bits == 32) return TSampleFormat::Int32;
        throw TWavError(FormatText("%u-bit integer samples are not supported (16, 24 or 32)", fmt.Bits));
    }
    if (fmt.Tag == kFormatFloat) {
        if (fmt.Bits == 32) return TSampleFormat::Float32;
        if (fmt.Bits == 64) return TSampleFormat::Float64;
        throw TWavError(FormatText("%u-bit float samples are not supported (32 or 64)", fmt.Bits));
    }
    throw TWavError(FormatText("Sample format 0x%04X is not supported (PCM or float only)", fmt.Tag));
}

TFormatChunk ParseFormat(const uint8_t* p, uint32_t size) {
    if (size < 16) throw TWavError(FormatText("The fmt chunk has %u bytes; at least 16 are needed", size));
    TFormatChunk fmt;
    fmt.Tag = Le16(p);
    fmt.Channels = Le16(p + 2);
    fmt.SampleRate = Le32(p + 4);
    fmt.BlockAlign = Le16(p + 12);
    fmt.Bits = Le16(p + 14);
    if (fmt.Tag == kFormatExtensible) {
        if (size < 40 || Le16(p + 16) < 22)
            throw TWavError("The extensible fmt chunk is shorter than 40 bytes");
        uint16_t validBits = Le16(p + 18);
        if (validBits > fmt.Bits) throw TWavError("The fmt chunk has more valid bits than bits per sample");
        if (std::memcmp(p + 26, kSubFormatTail, sizeof kSubFormatTail) != 0)
            throw TWavError("The extensible fmt chunk names an unknown sub-format");
        fmt.Tag = Le16(p + 24);
    }
    if (fmt.Channels == 0) throw TWavError("The fmt chunk gives 0 channels");
    if (fmt.SampleRate == 0 || fmt.SampleRate > 0x7FFFFFFF)
        throw TWavError(FormatText("The sample rate %u is not usable", fmt.SampleRate));
    FormatOf(fmt);
    if (uint32_t(fmt.BlockAlign) != uint32_t(fmt.Channels) * fmt.Bits / 8)
        throw TWavError(FormatText("The frame size %u does not match %u channels of %u bits", fmt.BlockAlign,
                                   fmt.Channels, fmt.Bits));
    return fmt;
}

double DecodeSample(const uint8_t* p, TSampleFormat format) {
    switch (format) {
    case TSampleFormat::Int16:
        return int16_t(Le16(p)) / 32768.0;
    case TSampleFormat::Int24: {
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return v / 8388608.0;
    }
    case TSampleFormat::Int32:
        return int32_t(Le32(p)) / 2147483648.0;
    case TSampleFormat::Float32: {
        uint32_t bits = Le32(p);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    case TSampleFormat::Float64: {
        uint64_t bits = uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    }
    return 0;
}

int64_t Quantise(double value, double scale, int64_t low, int64_t high) {
    if (!(value == value)) return 0;
    double scaled = std::round(value * scale);
    if (scaled < double(low)) return low;
    if (scaled > double(high)) return high;
    return int64_t(scaled);
}

void EncodeSample(std::vector<uint8_t>& out, double value, TSampleFormat format) {
    switch (format) {
    case TSampleFormat::Int16:
        Put16(out, uint32_t(Quantise(value, 32768.0, -32768, 32767)) & 0xFFFF);
        return;
    case TSampleFormat::Int24: {
        uint32_t v = uint32_t(Quantise(value, 8388608.0, -8388608, 8388607));
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v >> 16));
        return;
    }
    case TSampleFormat::Int32:
        Put32(out, uint32_t(Quantise(value, 2147483648.0, INT32_MIN, INT32_MAX)));
        return;
    case TSampleFormat::Float32: {
        float v = float(value);
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        Put32(out, bits);
        return;
    }
    case TSampleFormat::Float64: {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Put32(out, uint32_t(bits));
        Put32(out, uint32_t(bits >> 32));
        return;
    }
    }
}

} // namespace

TWavAudio DecodeWav(const uint8_t* data, size_t size) {
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        throw TWavError("Not a WAV file (no RIFF/WAVE header)");
    uint64_t riffEnd = 8 + uint64_t(Le32(data + 4));
    if (riffEnd > size)
        throw TWavError(FormatText("The RIFF chunk claims %llu bytes but the file has %llu",
                                   (unsigned long long)riffEnd, (unsigned long long)size));
    if (riffEnd < 12) throw TWavError("The RIFF chunk is too short to hold a WAVE form");

    bool haveFormat = false, haveData = false;
    TFormatChunk fmt;
    uint64_t dataAt = 0, dataSize = 0;
    uint64_t at = 12;
    while (at < riffEnd) {
        if (riffEnd - at < 8)
            throw TWavError(FormatText("A chunk header at offset %llu is cut off", (unsigned long long)at));
        const uint8_t* header = data + at;
        uint64_t chunkSize = Le32(header + 4);
        uint64_t body = at + 8;
        if (chunkSize > riffEnd - body)
            throw TWavError(FormatText("The chunk '%s' at offset %llu claims %llu bytes but only %llu remain",
                                       TagText(header).c_str(), (unsigned long long)at,
                                       (unsigned long long)chunkSize, (unsigned long long)(riffEnd - body)));
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (haveFormat) throw TWavError("The file has two fmt chunks");
            fmt = ParseFormat(data + body, uint32_t(chunkSize));
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (haveData) throw TWavError("The file has two data chunks");
            dataAt = body;
            dataSize = chunkSize;
            haveData = true;
        }
        // Chunks are padded to an even size; the pad byte may be missing at the very end.
        at = body + chunkSize + (chunkSize & 1);
    }
    if (!haveFormat) throw TWavError("The file has no fmt chunk");
    if (!haveData) throw TWavError("The file has no data chunk");
    if (dataSize % fmt.BlockAlign != 0)
        throw TWavError(FormatText("The data chunk's %llu bytes are not a whole number of %u-byte frames",
                                   (unsigned long long)dataSize, fmt.BlockAlign));

    TWavAudio audio;
    audio.SampleRate = int32_t(fmt.SampleRate);
    audio.Channels = fmt.Channels;
    audio.Format = FormatOf(fmt);
    size_t bytesPerSample = size_t(fmt.Bits / 8);
    size_t count = size_t(dataSize / bytesPerSample);
    audio.Samples.resize(count);
    const uint8_t* p = data + dataAt;
    for (size_t i = 0; i < count; ++i, p += bytesPerSample)
        audio.Samples[i] = DecodeSample(p, audio.Format);
    return audio;
}

std::vector<uint8_t> EncodeWav(const TWavAudio& audio) {
    if (audio.Channels < 1 || audio.Channels > 65535) throw TWavError("A WAV file needs 1 to 65535 channels");
    if (audio.SampleRate <= 0) throw TWavError("A WAV file needs a positive sample rate");
    if (audio.Samples.size() % size_t(audio.Channels) != 0)
        throw TWavError("The sample count is not a whole number of frames");
    int bits = BitsOf(audio.Format);
    uint32_t blockAlign = uint32_t(audio.Channels) * uint32_t(bits / 8);
    uint64_t dataSize = uint64_t(audio.Samples.size()) * uint64_t(bits / 8);
    // More than two channels need the extensible chunk to be read right by other programs.
    bool extensible = audio.Channels > 2;
    uint32_t formatSize = extensible ? 40 : (IsFloat(audio.Format) ? 18 : 16);
    uint64_t riffSize = 4 + (8 + formatSize) + (8 + dataSize + (dataSize & 1));
    if (riffSize > 0xFFFFFFFFull) throw TWavError("The audio is too long for a WAV file");

    std::vector<uint8_t> out;
    out.reserve(size_t(riffSize + 8));
    PutTag(out, "RIFF");
    Put32(out, uint32_t(riffSize));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, formatSize);
    uint16_t tag = IsFloat(audio.Format) ? kFormatFloat : kFormatPcm;
    Put16(out, extensible ? kFormatExtensible : tag);
    Put16(out, uint32_t(audio.Channels));
    Put32(out, uint32_t(audio.SampleRate));
    Put32(out, uint32_t(audio.SampleRate) * blockAlign);
    Put16(out, blockAlign);
    Put16(out, uint32_t(bits));
    if (extensible) {
        Put16(out, 22);
        Put16(out, uint32_t(bits)); // valid bits
        Put32(out, 0);              // no speaker positions
        Put16(out, tag);
        out.insert(out.end(), kSubFormatTail, kSubFormatTail + sizeof kSubFormatTail);
    } else if (IsFloat(audio.Format)) {
        Put16(out, 0);
    }
    PutTag(out, "data");
    Put32(out, uint32_t(dataSize));
    for (double sample : audio.Samples)
        EncodeSample(out, sample, audio.Format);
    if (dataSize & 1) out.push_back(0);
    return out;
}

TWavAudio ReadWavFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw TWavError("Cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (std::ferror(file.get())) throw TWavError("Cannot read " + path);
    try {
        return DecodeWav(bytes.data(), bytes.size());
    } catch (const TWavError& e) {
        throw TWavError(path + ": " + e.what());
    }
}

void WriteWavFile(const std::string& path, const TWavAudio& audio) {
    std::vector<uint8_t> bytes = EncodeWav(audio);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) throw TWavError("Cannot create " + path);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0)
        throw TWavError("Cannot write " + path);
}

bool ParseSampleFormat(const std::string& text, TSampleFormat& format) {
    static const struct {
        const char* name;
        TSampleFormat format;
    } names[] = {{"i16", TSampleFormat::Int16},
                 {"i24", TSampleFormat::Int24},
                 {"i32", TSampleFormat::Int32},
                 {"f32", TSampleFormat::Float32},
                 {"f64", TSampleFormat::Float64}};
    for (const auto& entry : names)
        if (text == entry.name) {
            format = entry.format;
            return true;
        }
    return false;
}

const char* SampleFormatName(TSampleFormat format) {
    switch (format) {
    case TSampleFormat::Int16:
        return "i16";
    case TSampleFormat::Int24:
        return "i24";
    case TSampleFormat::Int32:
        return "i32";
    case TSampleFormat::Float32:
        return "f32";
    case TSampleFormat::Float64:
        return "f64";
    }
    return "?";
}

} // namespace sidecar
