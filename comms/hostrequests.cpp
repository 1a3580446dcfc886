#include "comms/hostrequests.h"

namespace sidecar {

TRecordFields THostNotifyRequest::Fields() const {
    return RecordParams(Value);
}

TPayload THostSysExRequest::Payload() {
    if (Size <= 0 || !Message) return {};
    return {const_cast<uint8_t*>(Message), Size, Size, false};
}

THostSysExRequest THostSysExRequest::Read(const TChannelCommand& command) {
    if (!command.Data || command.DataSize <= 0) return {};
    return {command.Data, command.DataSize};
}

TRecordFields THostMessageRequest::Fields() const {
    TRecordFields fields = RecordParams(Style);
    fields.Text = Text;
    return fields;
}

TRecordFields THostMenuItemRequest::Fields() const {
    return RecordParams(Parameter, Item);
}

int32_t THostMenuItemRequest::TReply::Write(TRecordFields& fields) const {
    fields.Text = Caption;
    fields.Param1 = Flags;
    return 0;
}

TRecordFields THostMenuExecuteRequest::Fields() const {
    return RecordParams(Tag, Item);
}

TRecordFields THostConvertPositionRequest::Fields() const {
    return RecordParams(Ticks);
}

TRecordFields THostSamplesToTicksRequest::Fields() const {
    return RecordParams(Samples);
}

TRecordFields THostChangedRequest::Fields() const {
    return RecordParams(What, FromPlugin ? kFromPlugin : 0);
}

TRecordFields THostStatusRequest::Fields() const {
    TRecordFields fields = RecordParams(Progress ? 1 : 0);
    fields.Text = Text;
    return fields;
}

TRecordFields THostParamAutomatedRequest::Fields() const {
    return RecordParams(Index, FloatToBits(Value));
}

} // namespace sidecar
