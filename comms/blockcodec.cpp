#include "comms/blockcodec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "comms/commands.h"
#include "comms/requests.h"
#include "util/textformat.h"

namespace sidecar {

int64_t BlockBytes(int64_t inputFloats, int64_t outputFloats, int64_t eventRoom) {
    return int64_t(sizeof(ProcessBlock)) + (inputFloats + outputFloats) * int64_t(sizeof(float)) +
           std::max<int64_t>(eventRoom, kMaxReturnedEvents) * kBlockEventSize;
}

TBlockWriter::TBlockWriter(uint8_t* buffer, int64_t capacity, int64_t inputFloats, int64_t outputFloats)
    : buffer_(buffer), capacity_(capacity), inputFloats_(std::max<int64_t>(inputFloats, 0)),
      outputFloats_(std::max<int64_t>(outputFloats, 0)),
      eventOffset_(int64_t(sizeof(ProcessBlock)) + (inputFloats_ + outputFloats_) * int64_t(sizeof(float))) {
    if (!buffer_ || capacity_ < BlockBytes(inputFloats_, outputFloats_))
        throw TBadRequest(
            FormatText("A block buffer of %lld bytes cannot hold %lld input and %lld output floats",
                       (long long)capacity_, (long long)inputFloats_, (long long)outputFloats_));
}

void TBlockWriter::ClearOutputs() const {
    if (outputFloats_ > 0) std::memset(Outputs(), 0, size_t(outputFloats_) * sizeof(float));
}

TPayload TBlockWriter::Finish(const ProcessSettings& settings, const HostTimeInfo& timeInfo, bool perPin,
                              int32_t frames, int32_t eventCount) const {
    ProcessBlock head{};
    head.Settings = settings;
    head.TimeInfo = timeInfo;
    head.BlockFlags = perPin ? kBlockPerPin : 0;
    head.EventOffset = int32_t(eventOffset_);
    head.EventCount = eventCount;
    head.Frames = frames;
    std::memcpy(buffer_, &head, sizeof head);
    const int64_t sent = eventOffset_ + int64_t(std::max(eventCount, 0)) * kBlockEventSize;
    const int64_t room =
        eventOffset_ + std::max<int64_t>(std::max(eventCount, 0), kMaxReturnedEvents) * kBlockEventSize;
    return {buffer_, sent, std::min(room, capacity_), true};
}

int32_t TBlockWriter::ReturnedEventCount() const {
    int32_t count = 0;
    std::memcpy(&count, buffer_ + offsetof(ProcessBlock, EventCount), sizeof count);
    return count;
}

ProcessBlock ReadBlockHeader(const TPayload& block) {
    if (!block.Data || block.Size < int64_t(sizeof(ProcessBlock)))
        throw TBadRequest("Audio block shorter than its header");
    ProcessBlock head;
    std::memcpy(&head, block.Data, sizeof head);
    const int64_t eventsEnd = int64_t(head.EventOffset) + int64_t(head.EventCount) * kBlockEventSize;
    if (head.EventCount < 0 || head.EventOffset < int32_t(sizeof(ProcessBlock)) || eventsEnd > block.Size)
        throw TBadRequest(FormatText("Event array does not fit the payload (%d events at %d, payload %lld "
                                     "bytes)",
                                     head.EventCount, head.EventOffset, (long long)block.Size));
    return head;
}

} // namespace sidecar
