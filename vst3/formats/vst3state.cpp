#include "vst3/formats/vst3state.h"

#include <algorithm>
#include <cstring>

namespace sidecar::vst3 {

namespace {
int64_t Remaining(const TByteStream& stream) {
    return stream.Position() < stream.Size() ? stream.Size() - stream.Position() : 0;
}

// position + size without overflow, at most the stream's end.
int64_t EndWithin(const TByteStream& stream, int64_t position, int64_t size) {
    if (position >= stream.Size() || size > stream.Size() - position) return stream.Size();
    return position + size;
}
} // namespace

int64_t WriteChunk(TByteStream& stream, int32_t id, const void* data, int64_t size) {
    int64_t start = stream.Position();
    stream.WriteValue<int32_t>(id);
    stream.WriteValue<int64_t>(size);
    if (size > 0) stream.WriteBuffer(data, size);
    return start;
}

bool ReadChunkHeader(TByteStream& stream, TChunkInfo& info) {
    auto readOne = [&stream](int32_t& id, int64_t& size, int64_t& dataPosition) {
        if (Remaining(stream) < kChunkHeaderSize) return false;
        id = stream.ReadValue<int32_t>();
        size = stream.ReadValue<int64_t>();
        dataPosition = stream.Position();
        return size >= 0;
    };
    if (!readOne(info.Id, info.Size, info.DataPosition)) return false;
    info.OuterSize = info.Size;
    info.OuterDataPosition = info.DataPosition;
    if (info.Id == kChunkWrapper) {
        // The wrapped chunk is read in the wrapper's place; a wrapper too short for it is empty.
        if (!readOne(info.Id, info.Size, info.DataPosition)) {
            info.Id = kChunkWrapper;
            info.Size = 0;
            info.DataPosition = info.OuterDataPosition;
        }
    }
    return true;
}

int64_t ReadChunkData(TByteStream& stream, void* dest, const TChunkInfo& info, int64_t count) {
    if (info.Id == kChunkWrapper) return 0;
    stream.SetPosition(std::min(info.DataPosition, stream.Size()));
    int64_t got = stream.Read(dest, std::max<int64_t>(0, std::min(count, info.Size)));
    stream.SetPosition(EndWithin(stream, info.DataPosition, info.Size));
    return got;
}

void SkipChunk(TByteStream& stream, const TChunkInfo& info) {
    stream.SetPosition(EndWithin(stream, info.OuterDataPosition, info.OuterSize));
}

int32_t TVst3StateParts::Flags() const {
    int32_t flags;
    std::memcpy(&flags, Header.data(), sizeof flags);
    return flags;
}

void WriteVst3State(TByteStream& stream, int32_t flags, const std::vector<uint8_t>* component,
                    const std::vector<uint8_t>* controller) {
    stream.WriteValue<int32_t>(kStateVersion);
    std::array<uint8_t, kStateHeaderSize> header{};
    std::memcpy(header.data(), &flags, sizeof flags);
    WriteChunk(stream, kChunkHeader, header.data(), kStateHeaderSize);
    if (component) WriteChunk(stream, kChunkComponent, component->data(), int64_t(component->size()));
    if (controller) WriteChunk(stream, kChunkController, controller->data(), int64_t(controller->size()));
}

bool ReadVst3State(TByteStream& stream, TVst3StateParts& parts) {
    if (Remaining(stream) < 4) return false;
    uint32_t version = stream.ReadValue<uint32_t>();
    if (version > uint32_t(kStateVersion)) return false;

    TVst3StateParts read;
    TChunkInfo info;
    while (stream.Position() < stream.Size() && ReadChunkHeader(stream, info)) {
        // Never more than the stream holds, whatever the chunk claims.
        int64_t available =
            EndWithin(stream, info.DataPosition, info.Size) - std::min(info.DataPosition, stream.Size());
        switch (info.Id) {
        case kChunkHeader:
            read.Header.fill(0);
            ReadChunkData(stream, read.Header.data(), info, kStateHeaderSize);
            read.HeaderSeen = true;
            break;
        case kChunkComponent:
        case kChunkController: {
            std::vector<uint8_t> data(size_t(std::max<int64_t>(available, 0)));
            int64_t got = ReadChunkData(stream, data.data(), info, int64_t(data.size()));
            data.resize(size_t(got));
            (info.Id == kChunkComponent ? read.Component : read.Controller) = std::move(data);
            break;
        }
        default:
            break;
        }
        SkipChunk(stream, info);
    }
    parts = std::move(read);
    return true;
}

} // namespace sidecar::vst3
