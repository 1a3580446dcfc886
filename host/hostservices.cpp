#include "host/hostservices.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "comms/commands.h"
#include "comms/requestset.h"
#include "util/numberformat.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

int32_t RoundToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(std::llround(value));
}

} // namespace

int32_t TicksToSamples(int64_t ticks, double tempo, int32_t sampleRate) {
    if (tempo <= 0 || sampleRate <= 0) return 0;
    double quarters = double(ticks) / kHostTicksPerQuarter;
    return RoundToInt32(quarters * 60.0 / tempo * sampleRate);
}

int32_t SamplesToTicks(int64_t samples, double tempo, int32_t sampleRate) {
    if (tempo <= 0 || sampleRate <= 0) return 0;
    double quarters = double(samples) / sampleRate * tempo / 60.0;
    return RoundToInt32(quarters * kHostTicksPerQuarter);
}

std::string DescribeHostCall(const THostCall& c) {
    switch (c.Command) {
    case CmdHostNotify:
        return FormatText("notify %d", THostNotifyRequest::Read(c).Value);
    case CmdHostSysEx: {
        std::string bytes;
        for (size_t i = 0; i < c.Data.size() && i < 16; ++i)
            bytes += FormatText(" %02X", c.Data[i]);
        if (c.Data.size() > 16) bytes += " ...";
        return FormatText("sysex %u bytes:%s", unsigned(c.Data.size()), bytes.c_str());
    }
    case CmdHostMessage: {
        const auto message = THostMessageRequest::Read(c);
        return FormatText("message \"%s\" style %d -> %d", message.Text.c_str(), message.Style, c.Answer);
    }
    case CmdHostMenuItem: {
        const auto item = THostMenuItemRequest::Read(c);
        return FormatText("menu item %d of parameter %d -> \"%s\"", item.Item, item.Parameter,
                          c.AnswerText.c_str());
    }
    case CmdHostMenuExecute: {
        const auto execute = THostMenuExecuteRequest::Read(c);
        return FormatText("menu execute tag %d item %d", execute.Tag, execute.Item);
    }
    case CmdHostConvertPosition:
        return FormatText("ticks %d -> samples %d", THostConvertPositionRequest::Read(c).Ticks, c.Answer);
    case CmdHostSamplesToTicks:
        return FormatText("samples %d -> ticks %d", THostSamplesToTicksRequest::Read(c).Samples, c.Answer);
    case CmdHostChanged: {
        const int32_t changed = THostChangedRequest::Read(c).What;
        std::string what;
        if (changed & kChangedInputsOutputs) what += " inputs/outputs";
        if (changed & kChangedParameters) what += " parameters";
        if (changed & kChangedProgramsOrLatency) what += " programs/latency";
        if (changed & kChangedPluginInfo) what += " information";
        return FormatText("changed:%s (%d, flag %d)", what.c_str(), changed, c.Param2);
    }
    case CmdHostStatus: {
        const auto status = THostStatusRequest::Read(c);
        return FormatText("status \"%s\" (flag %d)", status.Text.c_str(), status.Progress ? 1 : 0);
    }
    case CmdHostParamAutomated: {
        const auto automated = THostParamAutomatedRequest::Read(c);
        return FormatText("automation parameter %d = %s", automated.Index,
                          FormatNumber(automated.Value).c_str());
    }
    }
    return FormatText("command %.8x Param1=%d Param2=%d", c.Command, c.Param1, c.Param2);
}

void THostServices::SetMenuItems(std::vector<TMenuItem> items) {
    std::lock_guard<std::mutex> guard(lock_);
    menuItems_ = std::move(items);
}

void THostServices::SetTiming(double tempo, int32_t sampleRate) {
    std::lock_guard<std::mutex> guard(lock_);
    tempo_ = tempo;
    sampleRate_ = sampleRate;
}

void THostServices::SetObserver(std::function<void(const THostCall&)> observer) {
    std::lock_guard<std::mutex> guard(lock_);
    observer_ = std::move(observer);
}

int32_t THostServices::Serve(TChannelCommand& command) {
    THostCall call;
    static_cast<TRecordFields&>(call) = command;
    call.Command = command.Command;
    int32_t result = 0;
    // Codes of no request are recorded and answered with 0.
    THostRequests::Serve(
        command, [&](const auto& request) { return Answer(request, call); }, result);
    call.Answer = result;
    Record(std::move(call));
    return result;
}

TNoReply THostServices::Answer(const THostNotifyRequest&, THostCall&) {
    return {};
}

TNoReply THostServices::Answer(const THostSysExRequest& request, THostCall& call) {
    if (request.Size > 0) call.Data.assign(request.Message, request.Message + request.Size);
    return {};
}

THostMessageRequest::TReply THostServices::Answer(const THostMessageRequest&, THostCall&) {
    return {messageBoxAnswer_};
}

THostMenuItemRequest::TReply THostServices::Answer(const THostMenuItemRequest& request, THostCall& call) {
    THostMenuItemRequest::TReply reply;
    std::lock_guard<std::mutex> guard(lock_);
    if (request.Item >= 0 && size_t(request.Item) < menuItems_.size()) {
        reply.Caption = menuItems_[size_t(request.Item)].Caption;
        reply.Flags = menuItems_[size_t(request.Item)].Flags;
    }
    call.AnswerText = reply.Caption;
    return reply;
}

TNoReply THostServices::Answer(const THostMenuExecuteRequest&, THostCall&) {
    return {};
}

THostConvertPositionRequest::TReply THostServices::Answer(const THostConvertPositionRequest& request,
                                                          THostCall&) {
    std::lock_guard<std::mutex> guard(lock_);
    return {TicksToSamples(request.Ticks, tempo_, sampleRate_)};
}

THostSamplesToTicksRequest::TReply THostServices::Answer(const THostSamplesToTicksRequest& request,
                                                         THostCall&) {
    std::lock_guard<std::mutex> guard(lock_);
    return {SamplesToTicks(request.Samples, tempo_, sampleRate_)};
}

TNoReply THostServices::Answer(const THostChangedRequest& request, THostCall&) {
    changes_ |= request.What;
    return {};
}

TNoReply THostServices::Answer(const THostStatusRequest&, THostCall&) {
    return {};
}

TNoReply THostServices::Answer(const THostParamAutomatedRequest&, THostCall&) {
    return {};
}

void THostServices::Record(THostCall call) {
    std::function<void(const THostCall&)> observer;
    {
        std::lock_guard<std::mutex> guard(lock_);
        observer = observer_;
        if (recording_ && calls_.size() < kMaxRecordedCalls)
            calls_.push_back(call);
        else if (recording_)
            ++dropped_;
    }
    if (observer) observer(call);
}

std::vector<THostCall> THostServices::Calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

std::vector<THostCall> THostServices::TakeCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<THostCall> taken;
    taken.swap(calls_);
    return taken;
}

} // namespace sidecar
