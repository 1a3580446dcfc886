#pragma once
// The state the host stores for a VST 3 plug-in: an int32 version (1), then chunks of a 12-byte
// header (int32 ID, int64 size) and their data. Chunk 1 is the bridge's 64-byte header (flags in
// its first int32), 3 the component's state, 2 the controller's; a chunk with ID 0 wraps one
// complete chunk that is read in its place. Little-endian throughout.
//
// The reader takes anything: sizes that are negative or reach past the stream end the reading
// there, a truncated chunk gives the bytes that are there, and nothing is allocated beyond the
// size of the stream itself.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/bytestream.h"

namespace sidecar::vst3 {

enum : int32_t {
    kChunkWrapper = 0,
    kChunkHeader = 1,
    kChunkController = 2,
    kChunkComponent = 3,
};
constexpr int32_t kStateVersion = 1;
constexpr int64_t kChunkHeaderSize = 12;
constexpr int64_t kStateHeaderSize = 64;

struct TChunkInfo {
    int32_t Id = 0;
    int64_t Size = 0;
    int64_t DataPosition = 0;
    // The extent skipped after the chunk: the wrapper's when the chunk came inside one.
    int64_t OuterSize = 0;
    int64_t OuterDataPosition = 0;
};

// Header, then the data when size > 0; answers the position of the header.
int64_t WriteChunk(TByteStream& stream, int32_t id, const void* data, int64_t size);
// False when fewer than 12 bytes are left or a size is negative (the reading stops there).
bool ReadChunkHeader(TByteStream& stream, TChunkInfo& info);
// Up to count bytes of the chunk's data (none for a wrapper); the position moves to the data's end,
// or the stream's end when the chunk claims more than there is. Answers the bytes read.
int64_t ReadChunkData(TByteStream& stream, void* dest, const TChunkInfo& info, int64_t count);
// To the end of the outer extent, or the stream's end when it lies beyond.
void SkipChunk(TByteStream& stream, const TChunkInfo& info);

struct TVst3StateParts {
    bool HeaderSeen = false;
    std::array<uint8_t, kStateHeaderSize> Header{};
    std::optional<std::vector<uint8_t>> Component;
    std::optional<std::vector<uint8_t>> Controller;

    int32_t Flags() const;
};

// The version, chunk 1 with flags, chunk 3 and chunk 2 when present.
void WriteVst3State(TByteStream& stream, int32_t flags, const std::vector<uint8_t>* component,
                    const std::vector<uint8_t>* controller);
// Everything from the position to the end of the stream. False (and parts untouched) for a
// version above 1 or a stream too short to hold one.
bool ReadVst3State(TByteStream& stream, TVst3StateParts& parts);

} // namespace sidecar::vst3
