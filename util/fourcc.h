#pragma once
#include <cstdint>
#include <string_view>

namespace sidecar {

// Big-endian four-character code: 'V','s','t','P' -> 0x56737450.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) |
           uint32_t(uint8_t(d));
}

// The same from the first four characters of a text; missing characters count as 0.
constexpr uint32_t FourCCOf(std::string_view text) {
    auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
    return FourCC(at(0), at(1), at(2), at(3));
}

} // namespace sidecar
