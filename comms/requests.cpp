#include "comms/requests.h"

#include <algorithm>
#include <cstring>

#include "util/textformat.h"

namespace sidecar {

namespace {
// The payloads of the state requests start with an int64 count.
constexpr int64_t kCountSize = sizeof(int64_t);
} // namespace

TRecordFields TRefreshInfoRequest::Fields() const {
    return RecordParams(Parts);
}

TRecordFields TSaveStateRequest::Fields() const {
    return RecordParams(What);
}

TFetchStateRequest::TFetchStateRequest(int32_t size) {
    if (size < 0) size = 0;
    buffer_.assign(size_t(size) + kCountSize, 0);
    const int64_t count = size;
    std::memcpy(buffer_.data(), &count, sizeof count);
}

TPayload TFetchStateRequest::Payload() {
    const int64_t size = int64_t(buffer_.size());
    return {buffer_.data(), size, size, true};
}

TFetchStateRequest TFetchStateRequest::Read(const TChannelCommand& command) {
    if (!command.Data || command.DataSize < kCountSize) throw TBadRequest("Fetch request without a count");
    TFetchStateRequest request;
    int64_t requested = 0;
    std::memcpy(&requested, command.Data, sizeof requested);
    request.Count = int64_t(uint32_t(requested & 0xFFFFFFFF));
    request.Room = command.Data + kCountSize;
    request.RoomSize = std::max<int64_t>(command.DataCapacity - kCountSize, 0);
    return request;
}

std::vector<uint8_t> TFetchStateRequest::Bytes() const {
    if (buffer_.size() < size_t(kCountSize)) return {};
    return std::vector<uint8_t>(buffer_.begin() + kCountSize, buffer_.end());
}

TRecordFields TLoadStateRequest::Fields() const {
    return RecordParams(What, OwnSave ? kLoadStateOwnSave : 0);
}

TPayload TLoadStateRequest::Payload() {
    const int64_t count = std::max<int64_t>(StateSize, 0);
    buffer_.assign(size_t(count + kCountSize), 0);
    std::memcpy(buffer_.data(), &count, sizeof count);
    if (count > 0 && State) std::memcpy(buffer_.data() + kCountSize, State, size_t(count));
    const int64_t size = int64_t(buffer_.size());
    return {buffer_.data(), size, size, false};
}

TLoadStateRequest TLoadStateRequest::Read(const TChannelCommand& command) {
    if (!command.Data || command.DataSize < kCountSize) throw TBadRequest("Load request without a count");
    TLoadStateRequest request(command.Param1, (command.Param2 & kLoadStateOwnSave) != 0);
    int64_t count = 0;
    std::memcpy(&count, command.Data, sizeof count);
    if (count < 0 || count > command.DataSize - kCountSize)
        throw TBadRequest(FormatText("State of %lld bytes does not fit the %lld-byte payload",
                                     (long long)count, (long long)command.DataSize));
    request.State = command.Data + kCountSize;
    request.StateSize = count;
    return request;
}

int32_t TLoadStateRequest::TReply::Write(TRecordFields& fields) const {
    if (Loaded) fields.Value2 = kStateLoaded;
    return 0;
}

TRecordFields TSetActiveRequest::Fields() const {
    return RecordParams(Activate ? 1 : 0);
}

TPayload TSetActiveRequest::Payload() {
    if (!Activate) return {};
    return {&Settings, int64_t(sizeof Settings), int64_t(sizeof Settings), false};
}

TSetActiveRequest TSetActiveRequest::Read(const TChannelCommand& command) {
    TSetActiveRequest request;
    request.Activate = command.Param1 == 1;
    if (!request.Activate) return request;
    if (!command.Data || command.DataSize < int64_t(sizeof(ProcessSettings)))
        throw TBadRequest("Activation without process settings");
    std::memcpy(&request.Settings, command.Data, sizeof request.Settings);
    return request;
}

TRecordFields TSetProgramRequest::Fields() const {
    return RecordParams(Index);
}

TRecordFields TRenameProgramRequest::Fields() const {
    TRecordFields fields = RecordParams(Index);
    fields.Text = Name;
    return fields;
}

int32_t TRenameProgramRequest::TReply::Write(TRecordFields& fields) const {
    fields.Text = Name;
    return 0;
}

TRecordFields TSetOptionsRequest::Fields() const {
    return RecordParams(Mask, Values);
}

int32_t TSetOptionsRequest::TReply::Write(TRecordFields& fields) const {
    fields.Param1 = Supported;
    fields.Param2 = Values;
    return 0;
}

TRecordFields TSetParamRequest::Fields() const {
    TRecordFields fields = RecordParams(Index, FloatToBits(Value));
    fields.Value1 =
        (RefreshEditors ? int32_t(kParamRefreshEditors) : 0) | (NotifyHost ? int32_t(kParamNotifyHost) : 0);
    return fields;
}

TSetParamRequest TSetParamRequest::Read(const TChannelCommand& command) {
    return {command.Param1, BitsToFloat(command.Param2), (command.Value1 & kParamRefreshEditors) != 0,
            (command.Value1 & kParamNotifyHost) != 0};
}

TPluginAnswersRequest::TPluginAnswersRequest() = default;

TPayload TPluginAnswersRequest::Payload() {
    buffer_.assign(size_t(kRoom), 0);
    return {buffer_.data(), kRoom, kRoom, true};
}

TPluginAnswersRequest TPluginAnswersRequest::Read(const TChannelCommand& command) {
    TPluginAnswersRequest request;
    if (command.Data && command.DataSize > 0) {
        request.Room = reinterpret_cast<char*>(command.Data);
        request.RoomSize = command.DataSize;
    }
    return request;
}

std::string TPluginAnswersRequest::Text(const TReply& reply) const {
    if (reply.Length <= 0 || buffer_.empty()) return {};
    return std::string(buffer_.data(), size_t(std::min<int64_t>(reply.Length, int64_t(buffer_.size()) - 1)));
}

TRecordFields TAudioBlockRequest::Fields() const {
    return RecordParams(ResetFirst ? 1 : 0);
}

TAudioBlockRequest TAudioBlockRequest::Read(const TChannelCommand& command) {
    TAudioBlockRequest request;
    request.ResetFirst = command.Param1 == 1;
    request.Block = {command.Data, command.DataSize, command.DataCapacity, true};
    return request;
}

} // namespace sidecar
