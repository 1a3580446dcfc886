// What the bridge asks of its host (lane 3, on the channel's lane thread) becomes the 64-bit
// host's own calls. Calls that need the plug-in's description again are only noted here and
// served from the host's own thread (shimnotice.h) or its next idle call, so that the lane
// thread never waits on lane 1.
#include <cstring>

#include "comms/commands.h"
#include "comms/hostrequests.h"
#include "host/shim/core/shimplugin.h"

namespace sidecar::shim {

void TShimPlugin::OnBridgeCall(const THostCall& call) {
    switch (call.Command) {
    case CmdHostParamAutomated: {
        const auto automated = THostParamAutomatedRequest::Read(call);
        const int32_t index = automated.Index;
        if (index < 0 || index >= paramCount_) return;
        const float value = automated.Value;
        if (!paramDirty_[size_t(index)].load()) paramValues_[size_t(index)] = value;
        paramsStale_ = true;
        // Never from this thread: the bridge waits for our reply (shimhostcalls.h).
        if (hostCalls_.FromBridge({audioMasterAutomate, index, 0, value}) == TShimHostCalls::TLane::Other &&
            notice_)
            notice_->Post();
        return;
    }
    case CmdHostSysEx: {
        // Kept for the block being processed; its frame is not carried, so it is the block's start.
        std::lock_guard<std::mutex> guard(sysExLock_);
        int32_t size = int32_t(call.Data.size());
        int32_t at = sysExCount_.load();
        if (size <= 0 || at >= kMaxOutSysEx || sysExUsed_ + size > kSysExPool) return;
        std::memcpy(sysExPool_.data() + sysExUsed_, call.Data.data(), size_t(size));
        VstMidiSysexEvent& event = outSysEx_[size_t(at)];
        std::memset(&event, 0, sizeof event);
        event.type = kVstSysExType;
        event.byteSize = sizeof(VstMidiSysexEvent);
        event.dumpBytes = size;
        event.sysexDump = sysExPool_.data() + sysExUsed_;
        sysExUsed_ += size;
        sysExCount_ = at + 1;
        return;
    }
    case CmdHostChanged:
        pendingChanges_ |= THostChangedRequest::Read(call).What;
        paramsStale_ = true;
        if (notice_) notice_->Post();
        return;
    case CmdHostMessage:
        if (call.Text.compare(0, 6, "Error|") == 0) ++stateErrors_;
        if (!call.Text.empty()) reporter_.Report(displayName_ + ": the plug-in says: " + call.Text);
        return;
    case CmdHostStatus:
        if (call.Text.compare(0, 2, "^e") == 0) {
            ++stateErrors_;
            reporter_.Report(displayName_ + ": the plug-in says: " + call.Text.substr(2));
        }
        return;
    default:
        return;
    }
}

} // namespace sidecar::shim
