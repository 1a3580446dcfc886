// The WAV reader and writer: every sample format survives a round trip, hand-built files decode
// to the values they hold, and malformed files fail with a reason instead of reading past the data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <windows.h>

#include "host/wavfile.h"

using namespace sidecar;

namespace {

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

// A file of the given chunks; the RIFF size is computed unless riffSize is given.
std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks, int64_t riffSize = -1) {
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    Put32(out, uint32_t(riffSize >= 0 ? riffSize : int64_t(chunks.size()) + 4));
    PutTag(out, "WAVE");
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

std::vector<uint8_t> Chunk(const char* tag, const std::vector<uint8_t>& body, int64_t size = -1) {
    std::vector<uint8_t> out;
    PutTag(out, tag);
    Put32(out, uint32_t(size >= 0 ? size : int64_t(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
    return out;
}

std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
    std::vector<uint8_t> body;
    uint16_t align = uint16_t(blockAlign >= 0 ? blockAlign : channels * bits / 8);
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    Put32(body, rate * align);
    Put16(body, align);
    Put16(body, bits);
    return Chunk("fmt ", body);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TWavAudio Decode(const std::vector<uint8_t>& bytes) {
    return DecodeWav(bytes.data(), bytes.size());
}

} // namespace

TEST(WavFile, EveryFormatRoundTripsExactly) {
    // Values every format holds exactly: multiples of 2^-15 inside the 16-bit range.
    const std::vector<double> ramp = {0.0, 0.5, -0.5, 0.25, -1.0, 32767.0 / 32768, -3.0 / 32768, 1.0 / 32768};
    for (TSampleFormat format : {TSampleFormat::Int16, TSampleFormat::Int24, TSampleFormat::Int32,
                                 TSampleFormat::Float32, TSampleFormat::Float64}) {
        for (int channels : {1, 2, 3, 8}) {
            SCOPED_TRACE(std::string(SampleFormatName(format)) + ", " + std::to_string(channels) +
                         " channels");
            TWavAudio audio;
            audio.SampleRate = 48000;
            audio.Channels = channels;
            audio.Format = format;
            for (size_t frame = 0; frame < 3; ++frame)
                for (int c = 0; c < channels; ++c)
                    audio.Samples.push_back(ramp[(frame * size_t(channels) + size_t(c)) % ramp.size()]);
            TWavAudio back = Decode(EncodeWav(audio));
            EXPECT_EQ(back.SampleRate, 48000);
            EXPECT_EQ(back.Channels, channels);
            EXPECT_EQ(back.Format, format);
            EXPECT_EQ(back.Samples, audio.Samples);
        }
    }
}

TEST(WavFile, IntegerFormatsClipAndRoundAtTheirLimits) {
    struct Case {
        TSampleFormat format;
        double in, out;
    } cases[] = {
        {TSampleFormat::Int16, 1.0, 32767.0 / 32768},
        {TSampleFormat::Int16, -1.5, -1.0},
        {TSampleFormat::Int16, 0.6 / 32768, 1.0 / 32768},
        {TSampleFormat::Int24, 2.0, 8388607.0 / 8388608},
        {TSampleFormat::Int32, 1.0, 2147483647.0 / 2147483648.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(SampleFormatName(c.format)) + " " + std::to_string(c.in));
        TWavAudio audio;
        audio.Channels = 1;
        audio.Format = c.format;
        audio.Samples = {c.in};
        EXPECT_EQ(Decode(EncodeWav(audio)).Samples, std::vector<double>{c.out});
    }
}

TEST(WavFile, HandBuiltFilesDecodeToTheirSamples) {
    // 16-bit stereo, two frames; an odd-sized chunk before the data must be skipped with its pad byte.
    std::vector<uint8_t> data;
    for (uint32_t v : {0x4000u, 0xC000u, 0x0001u, 0x7FFFu})
        Put16(data, v);
    TWavAudio a = Decode(Riff(Concat({Fmt(1, 2, 22050, 16), Chunk("LIST", {1, 2, 3}), Chunk("data", data)})));
    EXPECT_EQ(a.SampleRate, 22050);
    EXPECT_EQ(a.Channels, 2);
    EXPECT_EQ(a.Format, TSampleFormat::Int16);
    EXPECT_EQ(a.Samples, (std::vector<double>{0.5, -0.5, 1.0 / 32768, 32767.0 / 32768}));

    // 24-bit mono, sign extension of the top byte.
    TWavAudio b =
        Decode(Riff(Concat({Fmt(1, 1, 8000, 24), Chunk("data", {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F})})));
    EXPECT_EQ(b.Samples, (std::vector<double>{-1.0, 8388607.0 / 8388608}));

    // Extensible chunk naming float samples; data chunk with nothing in it.
    std::vector<uint8_t> ext;
    for (uint32_t v : {0xFFFEu, 1u})
        Put16(ext, v);
    Put32(ext, 44100);
    Put32(ext, 44100 * 4);
    Put16(ext, 4);
    Put16(ext, 32);
    Put16(ext, 22);
    Put16(ext, 32);
    Put32(ext, 4);
    Put16(ext, 3);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    ext.insert(ext.end(), tail, tail + 14);
    TWavAudio c = Decode(Riff(Concat({Chunk("fmt ", ext), Chunk("data", {})})));
    EXPECT_EQ(c.Format, TSampleFormat::Float32);
    EXPECT_EQ(c.Frames(), 0u);
}

TEST(WavFile, MalformedFilesFailWithAReason) {
    const std::vector<uint8_t> fmt16 = Fmt(1, 2, 44100, 16);
    const std::vector<uint8_t> frame = {1, 0, 2, 0};
    std::vector<uint8_t> extBadGuid = Fmt(0xFFFE, 1, 44100, 16);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"empty", {}, "Not a WAV file"},
        {"not RIFF", Concat({{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}}), "Not a WAV file"},
        {"RIFF longer than the file", Riff(Concat({fmt16, Chunk("data", frame)}), 1000), "RIFF chunk claims"},
        {"data chunk past the RIFF end", Riff(Concat({fmt16, Chunk("data", frame, 400)})),
         "'data' at offset 36"},
        {"fmt chunk past the RIFF end", Riff(Chunk("fmt ", {1, 0}, 0x7FFFFFF0)), "'fmt ' at offset 12"},
        {"chunk header cut off", Riff(Concat({fmt16, Chunk("data", frame), {'L', 'I'}})), "cut off"},
        {"no fmt chunk", Riff(Chunk("data", frame)), "no fmt chunk"},
        {"no data chunk", Riff(fmt16), "no data chunk"},
        {"two data chunks", Riff(Concat({fmt16, Chunk("data", frame), Chunk("data", frame)})),
         "two data chunks"},
        {"partial frame", Riff(Concat({fmt16, Chunk("data", {1, 0, 2})})), "whole number"},
        {"short fmt chunk", Riff(Concat({Chunk("fmt ", {1, 0, 2, 0}), Chunk("data", frame)})), "at least 16"},
        {"zero channels", Riff(Concat({Fmt(1, 0, 44100, 16), Chunk("data", {})})), "0 channels"},
        {"zero rate", Riff(Concat({Fmt(1, 1, 0, 16), Chunk("data", {})})), "sample rate"},
        {"8-bit PCM", Riff(Concat({Fmt(1, 1, 8000, 8), Chunk("data", {0x80})})), "8-bit integer"},
        {"16-bit float", Riff(Concat({Fmt(3, 1, 8000, 16), Chunk("data", {0, 0})})), "16-bit float"},
        {"compressed", Riff(Concat({Fmt(2, 1, 8000, 4), Chunk("data", {0})})), "0x0002"},
        {"frame size wrong", Riff(Concat({Fmt(1, 2, 8000, 16, 2), Chunk("data", frame)})), "frame size"},
        {"short extensible", Riff(Concat({extBadGuid, Chunk("data", {0, 0})})), "extensible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DecodeWav(c.bytes.data(), c.bytes.size());
            ADD_FAILURE() << "decoded";
        } catch (const TWavError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(WavFile, FilesOnDiskRoundTripAndMissingFilesAreNamed) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    std::string path = std::string(folder) + "sidecar_wavfile_test.wav";
    TWavAudio audio;
    audio.SampleRate = 96000;
    audio.Channels = 2;
    audio.Format = TSampleFormat::Int24;
    audio.Samples = {0.5, -0.25, 0.125, 0.0};
    WriteWavFile(path, audio);
    TWavAudio back = ReadWavFile(path);
    DeleteFileA(path.c_str());
    EXPECT_EQ(back.Samples, audio.Samples);
    EXPECT_EQ(back.SampleRate, 96000);
    try {
        ReadWavFile(path);
        ADD_FAILURE() << "read a deleted file";
    } catch (const TWavError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}
