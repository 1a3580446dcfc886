#pragma once
// The bridge's one connection object: the client end of the channel, the host proxy, the hosted
// plug-in, and the dispatcher (ShareCommand) through which every host command reaches the plug-in.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/audiopluginhost.h"
#include "bridge/pluginfactory.h"
#include "comms/requests.h"
#include "comms/sharedmemoryintf.h"
#include "comms/wirerecords.h"
#include "plugmodel/baseaudioplugin.h"
#include "util/bytestream.h"

namespace sidecar {

class TBaseAudioPluginEditor;

class TBridgeClient {
public:
    // Opens the client end (which announces the bridge to the host). Must run on a thread that
    // pumps messages: the channel window serves lane 2 and the window-message commands there.
    // audioLanes: a bridge group's one audio thread, which serves this channel's audio lane;
    // heartbeatFromOwner: the bridge's watchdog writes this end's heartbeat (no heartbeat threads).
    TBridgeClient(const std::string& channelName, HWND hostWindow,
                  TPluginFactory factory = CreateWrapperForType, TAudioLaneGroup* audioLanes = nullptr,
                  bool heartbeatFromOwner = false);
    ~TBridgeClient();
    TBridgeClient(const TBridgeClient&) = delete;
    TBridgeClient& operator=(const TBridgeClient&) = delete;

    // Every 50 ms on the main thread: plug-in idle. The connection is checked by the main form's
    // watchdog thread, so that a plug-in holding the main thread cannot keep the bridge alive.
    void Tick();
    int32_t ShareCommand(TSharedMemoryIntf& sender, TChannelCommand& command);
    bool LoadPlugin(LoadRequest& request);
    // From any thread the plug-in calls back on; at most 4096 wait for the next audio reply.
    void QueueEvent(const BridgeEvent& event);

    void RefreshKeyNames();
    void RefreshParams();
    void RefreshPrograms();
    void RefreshPins();
    void RefreshEventBuses();
    void AllocateBuffers(int frames, bool perPin);
    void ApplySettings(const ProcessSettings& settings);
    void ApplyConnections(const ProcessSettings& settings, std::vector<TPinBuffer>& inputs,
                          std::vector<TPinBuffer>& outputs);
    void HandleEditorCommand();
    void EditorResized();
    void OpenEditorFromHeader(TBaseAudioPluginEditor& editor, ChannelHeader& header);

    TSharedMemoryIntf& Channel() { return *channel_; }
    TAudioPluginHost& HostProxy() { return *hostProxy_; }
    TBaseAudioPlugin* Plugin() const { return plugin_.load(); }
    HostTimeInfo TimeInfo();
    int QueuedEventCount();
    int BufferFrames() const { return bufferFrames_; }
    int InputBufferCount() const { return int(inputBuffers_.size()); }
    int OutputBufferCount() const { return int(outputBuffers_.size()); }

    static constexpr uint32_t kIdleTimeout = 5000;
    std::function<void()> OnDisconnected;
    std::atomic<int> EditorCallDepth{0};

private:
    void Disconnected();
    TBaseAudioPlugin& RequirePlugin();
    PluginInfoBlock* InfoBlock();
    LoadRequest* LoadArea();
    void Dispatch(TChannelCommand& command, int32_t& result);
    // The host's requests, one overload each (requests.h); every request of the set must have one.
    TNoReply Answer(const TRefreshInfoRequest& request);
    TSaveStateRequest::TReply Answer(const TSaveStateRequest& request);
    TNoReply Answer(const TFetchStateRequest& request);
    TLoadStateRequest::TReply Answer(const TLoadStateRequest& request);
    TNoReply Answer(const TSetActiveRequest& request);
    TNoReply Answer(const TResetRequest& request);
    TNoReply Answer(const TSetProgramRequest& request);
    TRenameProgramRequest::TReply Answer(const TRenameProgramRequest& request);
    TSetOptionsRequest::TReply Answer(const TSetOptionsRequest& request);
    TSetParamRequest::TReply Answer(const TSetParamRequest& request);
    TPluginAnswersRequest::TReply Answer(const TPluginAnswersRequest& request);
    TAudioBlockRequest::TReply Answer(const TAudioBlockRequest& request); // audioblock.cpp
    void DeliverEvent(TBaseAudioPlugin& plugin, const BridgeEvent& event);
    void SizeBuffers(const std::vector<int>& inputWidths, const std::vector<int>& outputWidths, int frames);
    void WriteDescription();
    void WriteShellEntries(LoadRequest& request);
    void ReturnEvents(const TAudioBlockRequest& request, int64_t& replySize, const ProcessBlock& block);

    TPluginFactory factory_;
    std::unique_ptr<TAudioPluginHost> hostProxy_;
    std::unique_ptr<TSharedMemoryIntf> channel_;
    std::unique_ptr<TBaseAudioPlugin> ownedPlugin_;
    std::atomic<TBaseAudioPlugin*> plugin_{nullptr};
    TByteStream stateBuffer_;

    // Audio buffers: only CmdProcess (lane 4) and the load touch them.
    std::vector<std::vector<float>> inputBuffers_;
    std::vector<std::vector<float>> outputBuffers_;
    std::vector<float*> inputPointers_;
    std::vector<float*> outputPointers_;
    std::vector<int> inputWidths_; // floats per frame of each buffer, kept between blocks
    std::vector<int> outputWidths_;
    int bufferFrames_ = 0;

    std::mutex eventLock_;
    std::vector<BridgeEvent> queuedEvents_;

    std::mutex timeInfoLock_;
    HostTimeInfo timeInfo_{};
    // An editor command reached the editor: the host is answered once ShareCommand has logged
    // whatever went wrong (main thread only).
    std::atomic<bool> editorAnswerDue_{false};
};

} // namespace sidecar
