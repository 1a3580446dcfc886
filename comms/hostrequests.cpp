#include "comms/hostrequests.h"

namespace sidecar {

namespace {
TRecordFields Params(int32_t param1, int32_t param2 = 0) {
    TRecordFields fields;
    fields.Param1 = param1;
    fields.Param2 = param2;
    return fields;
}
} // namespace

TRecordFields THostNotifyRequest::Fields() const {
    return Params(Value);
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
    TRecordFields fields = Params(Style);
    fields.Text = Text;
    return fields;
}

TRecordFields THostMenuItemRequest::Fields() const {
    return Params(Parameter, Item);
}

int32_t THostMenuItemRequest::TReply::Write(TRecordFields& fields) const {
    fields.Text = Caption;
    fields.Param1 = Flags;
    return 0;
}

TRecordFields THostMenuExecuteRequest::Fields() const {
    return Params(Tag, Item);
}

TRecordFields THostConvertPositionRequest::Fields() const {
    return Params(Ticks);
}

TRecordFields THostSamplesToTicksRequest::Fields() const {
    return Params(Samples);
}

TRecordFields THostChangedRequest::Fields() const {
    return Params(What, FromPlugin ? kFromPlugin : 0);
}

TRecordFields THostStatusRequest::Fields() const {
    TRecordFields fields = Params(Flag ? 1 : 0);
    fields.Text = Text;
    return fields;
}

TRecordFields THostParamAutomatedRequest::Fields() const {
    return Params(Index, FloatToBits(Value));
}

} // namespace sidecar
