#include "host/midifile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "util/textformat.h"

namespace sidecar {

namespace {

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

struct TTickEvent {
    uint64_t Tick;
    int Order; // file order, for a stable sort across tracks
    bool IsTempo;
    uint32_t Tempo; // microseconds per quarter note
    TTimedMidi Message;
};

// One track's bytes; every read is checked against its end.
class TTrackReader {
public:
    TTrackReader(const uint8_t* data, size_t size, int track) : p_(data), end_(data + size), track_(track) {}
    bool AtEnd() const { return p_ >= end_; }
    uint8_t Byte() {
        if (p_ >= end_) Fail("ends in the middle of an event");
        return *p_++;
    }
    uint32_t VarLength() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b = Byte();
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        Fail("has a variable-length number longer than 4 bytes");
    }
    void Skip(uint32_t count) {
        if (count > size_t(end_ - p_)) Fail("has an event longer than the track");
        p_ += count;
    }
    const uint8_t* Here() const { return p_; }
    [[noreturn]] void Fail(const char* what) const {
        throw TMidiFileError(FormatText("Track %d %s", track_, what));
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    int track_;
};

void ReadTrack(const uint8_t* data, size_t size, int track, std::vector<TTickEvent>& events) {
    TTrackReader reader(data, size, track);
    uint64_t tick = 0;
    uint8_t running = 0;
    while (!reader.AtEnd()) {
        tick += reader.VarLength();
        uint8_t status = reader.Byte();
        if (status == 0xFF) {
            uint8_t type = reader.Byte();
            uint32_t length = reader.VarLength();
            const uint8_t* body = reader.Here();
            reader.Skip(length);
            if (type == 0x2F) break; // end of track
            if (type == 0x51 && length == 3) {
                TTickEvent e{
                    tick, int(events.size()), true, uint32_t(body[0]) << 16 | body[1] << 8 | body[2], {}};
                events.push_back(e);
            }
            continue;
        }
        if (status == 0xF0 || status == 0xF7) {
            reader.Skip(reader.VarLength());
            running = 0;
            continue;
        }
        uint8_t data1;
        if (status & 0x80) {
            if (status >= 0xF0) reader.Fail("has a system message where only channel messages may stand");
            running = status;
            data1 = reader.Byte();
        } else {
            if (!running) reader.Fail("has a data byte without a running status");
            data1 = status;
            status = running;
        }
        uint8_t kind = status & 0xF0;
        uint8_t data2 = (kind == 0xC0 || kind == 0xD0) ? 0 : reader.Byte();
        if ((data1 | data2) & 0x80) reader.Fail("has a data byte above 127");
        TTickEvent e{tick, int(events.size()), false, 0, {0, status, data1, data2}};
        events.push_back(e);
    }
}

} // namespace

std::vector<TTimedMidi> DecodeMidiFile(const uint8_t* data, size_t size) {
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        throw TMidiFileError("Not a MIDI file (no MThd header)");
    uint32_t headerSize = Be32(data + 4);
    if (headerSize < 6 || headerSize > size - 8) throw TMidiFileError("The MIDI file header is malformed");
    uint16_t format = Be16(data + 8);
    uint16_t division = Be16(data + 12);
    if (format > 1) throw TMidiFileError(FormatText("MIDI file format %u is not supported (0 or 1)", format));
    if (division == 0) throw TMidiFileError("The MIDI file gives 0 ticks per quarter note");
    double secondsPerTickFixed = 0;
    if (division & 0x8000) {
        // SMPTE time: frames per second and ticks per frame, no tempo involved.
        int fps = -int(int8_t(division >> 8));
        int ticksPerFrame = division & 0xFF;
        if (fps <= 0 || ticksPerFrame == 0)
            throw TMidiFileError("The MIDI file's SMPTE division is malformed");
        secondsPerTickFixed = 1.0 / (double(fps == 29 ? 29.97 : fps) * ticksPerFrame);
    }

    std::vector<TTickEvent> events;
    size_t at = 8 + size_t(headerSize);
    int track = 0;
    while (at < size) {
        if (size - at < 8)
            throw TMidiFileError(FormatText("A chunk header at offset %u is cut off", unsigned(at)));
        uint32_t chunkSize = Be32(data + at + 4);
        if (chunkSize > size - at - 8)
            throw TMidiFileError(FormatText("The chunk at offset %u claims %u bytes but only %u remain",
                                            unsigned(at), chunkSize, unsigned(size - at - 8)));
        if (std::memcmp(data + at, "MTrk", 4) == 0) ReadTrack(data + at + 8, chunkSize, track++, events);
        at += 8 + size_t(chunkSize);
    }
    if (track == 0) throw TMidiFileError("The MIDI file has no track");

    std::stable_sort(events.begin(), events.end(), [](const TTickEvent& a, const TTickEvent& b) {
        return a.Tick != b.Tick ? a.Tick < b.Tick : a.Order < b.Order;
    });
    std::vector<TTimedMidi> messages;
    double seconds = 0;
    uint64_t lastTick = 0;
    uint32_t tempo = 500000; // 120 beats per minute until the file says otherwise
    for (const TTickEvent& e : events) {
        double perTick = secondsPerTickFixed > 0 ? secondsPerTickFixed : tempo / 1e6 / division;
        seconds += double(e.Tick - lastTick) * perTick;
        lastTick = e.Tick;
        if (e.IsTempo) {
            if (e.Tempo > 0) tempo = e.Tempo;
            continue;
        }
        TTimedMidi message = e.Message;
        message.Seconds = seconds;
        messages.push_back(message);
    }
    return messages;
}

std::vector<TTimedMidi> ReadMidiFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) throw TMidiFileError("Cannot open " + path);
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    try {
        return DecodeMidiFile(bytes.data(), bytes.size());
    } catch (const TMidiFileError& e) {
        throw TMidiFileError(path + ": " + e.what());
    }
}

} // namespace sidecar
