#pragma once
// Writes 8-bit RGB pictures as PNG files: stored (uncompressed) deflate blocks, so no compression
// library is needed; every PNG reader takes them.
#include <cstdint>
#include <string>
#include <vector>

namespace sidecar {

// rgb holds height rows of width pixels, three bytes each, top row first. Raises on a file error.
void WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb);

// The bytes of such a file.
std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgb);

} // namespace sidecar
