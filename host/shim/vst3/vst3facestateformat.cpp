#include "host/shim/vst3/vst3facestate.h"

#include <cstring>

namespace sidecar::shim {

namespace {

constexpr uint8_t kMagic[4] = {'S', 'C', 'V', '3'};
constexpr size_t kHeaderSize = 24;
constexpr uint32_t kPresetMagic = 0x43636E4B;    // 'CcnK', big-endian in the file
constexpr uint32_t kMigrationMagic = 0x56737457; // 'VstW': size, version, bypass follow, big-endian

void PutLittle(std::vector<uint8_t>& bytes, uint64_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes.push_back(uint8_t(value >> (8 * i)));
}

uint64_t Little(const std::vector<uint8_t>& bytes, size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= uint64_t(bytes[at + size_t(i)]) << (8 * i);
    return value;
}

uint32_t Big(const std::vector<uint8_t>& bytes, size_t at) {
    if (at + 4 > bytes.size()) return 0;
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
           uint32_t(bytes[at + 3]);
}

} // namespace

std::vector<uint8_t> WriteFaceState(int32_t what, bool bypassed, const std::vector<uint8_t>& payload,
                                    const TFaceParameters* parameters) {
    std::vector<uint8_t> bytes(kMagic, kMagic + 4);
    bytes.reserve(kHeaderSize + payload.size());
    PutLittle(bytes, kFaceStateVersion, 4);
    PutLittle(bytes, uint32_t(what), 4);
    PutLittle(bytes, (bypassed ? kFaceStateBypassed : 0) | (parameters ? kFaceStateHasParameters : 0), 4);
    PutLittle(bytes, payload.size(), 8);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (parameters) {
        PutLittle(bytes, uint32_t(parameters->Program), 4);
        PutLittle(bytes, parameters->Values.size(), 4);
        for (float value : parameters->Values) {
            uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            PutLittle(bytes, bits, 4);
        }
    }
    return bytes;
}

TFaceState ReadFaceState(const std::vector<uint8_t>& bytes) {
    TFaceState state;
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0) {
        if (bytes.size() < kHeaderSize) return state;
        const uint64_t version = Little(bytes, 4, 4), flags = Little(bytes, 12, 4),
                       size = Little(bytes, 16, 8);
        const uint64_t room = bytes.size() - kHeaderSize;
        const bool hasParameters = (flags & kFaceStateHasParameters) != 0;
        if (version == 0 || version > kFaceStateVersion || size > room || (!hasParameters && size != room))
            return state;
        const size_t end = kHeaderSize + size_t(size);
        if (hasParameters) {
            // Program and count, then exactly count values.
            if (bytes.size() - end < 8) return state;
            const uint64_t count = Little(bytes, end + 4, 4);
            if (count != (bytes.size() - end - 8) / 4 || (bytes.size() - end - 8) % 4 != 0) return state;
            state.HasParameters = true;
            state.Parameters.Program = int32_t(Little(bytes, end, 4));
            for (uint64_t i = 0; i < count; ++i) {
                const uint32_t bits = uint32_t(Little(bytes, end + 8 + size_t(i) * 4, 4));
                float value = 0;
                std::memcpy(&value, &bits, sizeof value);
                state.Parameters.Values.push_back(value);
            }
        }
        state.Kind = TFaceState::TKind::Ours;
        state.What = int32_t(Little(bytes, 8, 4));
        state.HasBypass = true;
        state.Bypassed = (flags & kFaceStateBypassed) != 0;
        state.Payload.assign(bytes.begin() + kHeaderSize, bytes.begin() + long(end));
        return state;
    }
    size_t at = 0;
    if (Big(bytes, 0) == kMigrationMagic) {
        // The header's own size counts what follows its size field: version and bypass at least.
        const uint32_t headerRest = Big(bytes, 4);
        if (headerRest < 8 || headerRest > bytes.size() - 8) return state;
        state.HasBypass = true;
        state.Bypassed = Big(bytes, 12) != 0;
        at = 8 + size_t(headerRest);
    }
    if (Big(bytes, at) == kPresetMagic) {
        state.Kind = TFaceState::TKind::Preset;
        state.Payload.assign(bytes.begin() + long(at), bytes.end());
        return state;
    }
    if (at != 0 || bytes.empty()) return state; // a migration header before something else
    state.Kind = TFaceState::TKind::BareChunk;
    state.Payload = bytes;
    return state;
}

} // namespace sidecar::shim
