#include "host/hostservices.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "comms/commands.h"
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

float FloatOfBits(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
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
        return FormatText("notify %d", c.Param1);
    case CmdHostSysEx: {
        std::string bytes;
        for (size_t i = 0; i < c.Data.size() && i < 16; ++i)
            bytes += FormatText(" %02X", c.Data[i]);
        if (c.Data.size() > 16) bytes += " ...";
        return FormatText("sysex %u bytes:%s", unsigned(c.Data.size()), bytes.c_str());
    }
    case CmdHostMessage:
        return FormatText("message \"%s\" style %d -> %d", c.Text.c_str(), c.Param1, c.Answer);
    case CmdHostMenuItem:
        return FormatText("menu item %d of parameter %d -> \"%s\"", c.Param2, c.Param1, c.AnswerText.c_str());
    case CmdHostMenuExecute:
        return FormatText("menu execute tag %d item %d", c.Param1, c.Param2);
    case CmdHostConvertPosition:
        return FormatText("ticks %d -> samples %d", c.Param1, c.Answer);
    case CmdHostSamplesToTicks:
        return FormatText("samples %d -> ticks %d", c.Param1, c.Answer);
    case CmdHostChanged: {
        std::string what;
        if (c.Param1 & kChangedInputsOutputs) what += " inputs/outputs";
        if (c.Param1 & kChangedParameters) what += " parameters";
        if (c.Param1 & kChangedProgramsOrLatency) what += " programs/latency";
        if (c.Param1 & kChangedPluginInfo) what += " information";
        return FormatText("changed:%s (%d, flag %d)", what.c_str(), c.Param1, c.Param2);
    }
    case CmdHostStatus:
        return FormatText("status \"%s\" (flag %d)", c.Text.c_str(), c.Param1);
    case CmdHostParamAutomated:
        return FormatText("automation parameter %d = %s", c.Param1,
                          FormatNumber(FloatOfBits(c.Param2)).c_str());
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
    call.Command = command.Command;
    call.Param1 = command.Param1;
    call.Param2 = command.Param2;
    call.Text = command.Text;
    int32_t result = 0;
    switch (command.Command) {
    case CmdHostSysEx:
        // DataSize was checked against the lane by the channel before we got here.
        if (command.Data && command.DataSize > 0)
            call.Data.assign(command.Data, command.Data + command.DataSize);
        break;
    case CmdHostMessage:
        result = messageBoxAnswer_;
        break;
    case CmdHostMenuItem: {
        std::lock_guard<std::mutex> guard(lock_);
        if (command.Param2 >= 0 && size_t(command.Param2) < menuItems_.size()) {
            command.Text = menuItems_[size_t(command.Param2)].Caption;
            command.Param1 = menuItems_[size_t(command.Param2)].Flags;
        } else {
            command.Text.clear();
            command.Param1 = 0;
        }
        call.AnswerText = command.Text;
        break;
    }
    case CmdHostConvertPosition: {
        std::lock_guard<std::mutex> guard(lock_);
        result = TicksToSamples(command.Param1, tempo_, sampleRate_);
        break;
    }
    case CmdHostSamplesToTicks: {
        std::lock_guard<std::mutex> guard(lock_);
        result = SamplesToTicks(command.Param1, tempo_, sampleRate_);
        break;
    }
    case CmdHostChanged:
        changes_ |= command.Param1;
        break;
    default:
        break;
    }
    call.Answer = result;
    Record(std::move(call));
    return result;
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
