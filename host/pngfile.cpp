/*
 * Builds an 8-bit RGB PNG in memory and writes it to a file. EncodePng lays out the signature and
 * the IHDR, IDAT and IEND chunks. PutChunk adds each chunk's length and CRC, and StoredZlib wraps
 * the filtered rows in a zlib stream of stored blocks with an Adler-32 trailer. WritePng only
 * encodes and then writes the bytes.
 */
#include "host/pngfile.h"

#include <array>
#include <fstream>
#include <stdexcept>

namespace sidecar {

namespace {

// crc is the result of an earlier call, or 0 for a fresh checksum; complementing it on entry and
// exit lets calls be chained over pieces. The table is built once, on first use.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data) {
    // The length counts only the data, and the CRC covers the type and data but not the length,
    // which is why start is taken after the length is written.
    PutBig32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored blocks (at most 65535 bytes each) with its Adler-32.
std::vector<uint8_t> StoredZlib(const std::vector<uint8_t>& raw) {
    // A zlib header for deflate that passes zlib's header check and uses no preset dictionary.
    std::vector<uint8_t> out{0x78, 0x01};
    size_t position = 0;
    // A do-while loop, so an empty input still yields one final, empty block.
    do {
        size_t length = std::min<size_t>(65535, raw.size() - position);
        bool last = position + length == raw.size();
        // Stored block header: the final-block bit, then LEN and its complement NLEN, low byte
        // first. 200000 bytes become blocks of 65535, 65535, 65535 and 3395, and only the last is
        // flagged final.
        out.push_back(last ? 1 : 0);
        out.push_back(uint8_t(length));
        out.push_back(uint8_t(length >> 8));
        out.push_back(uint8_t(~length));
        out.push_back(uint8_t(~length >> 8));
        out.insert(out.end(), raw.begin() + long(position), raw.begin() + long(position + length));
        position += length;
    } while (position < raw.size());
    // The Adler-32 of the uncompressed bytes, stored big-endian after the blocks.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBig32(out, (b << 16) | a);
    return out;
}

} // namespace

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3)
        throw std::invalid_argument("A picture's pixels do not match its size");
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBig32(header, uint32_t(width));
    PutBig32(header, uint32_t(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter, no interlace
    PutChunk(out, "IHDR", header);
    std::vector<uint8_t> raw;
    // Each row is one filter byte plus three bytes per pixel, so a 2 by 1 picture gives 7 raw
    // bytes.
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0); // filter type: none
        auto row = rgb.begin() + long(size_t(y) * size_t(width) * 3);
        raw.insert(raw.end(), row, row + long(width) * 3);
    }
    PutChunk(out, "IDAT", StoredZlib(raw));
    PutChunk(out, "IEND", {});
    return out;
}

void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> bytes = EncodePng(width, height, rgb);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The stream state is checked after the write, so failing to open and failing to write raise
    // the same error.
    if (!file) throw std::runtime_error("Cannot write " + path);
}

} // namespace sidecar
