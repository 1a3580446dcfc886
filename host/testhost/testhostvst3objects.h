#pragma once
// What a VST 3 host hands a plug-in, kept as simple as a test host needs: a memory stream, the
// parameter changes and the event list of one process call. Owned by the host; their counts of
// references are answered but never end them.
#include <cstdint>
#include <vector>

#include "vst3/vst3abi.h"

namespace sidecar::testhost {

// The reference counting of an object the host owns.
#define SIDECAR_HOST_OWNED_REFS                                                                              \
    uint32_t SIDECAR_VST3_CALL addRef() override {                                                           \
        return 1;                                                                                            \
    }                                                                                                        \
    uint32_t SIDECAR_VST3_CALL release() override {                                                          \
        return 1;                                                                                            \
    }

class TMemoryStream : public vst3::IBStream {
public:
    std::vector<uint8_t> Bytes;
    int64_t Position = 0;

    vst3::tresult SIDECAR_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    SIDECAR_HOST_OWNED_REFS
    vst3::tresult SIDECAR_VST3_CALL read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
    vst3::tresult SIDECAR_VST3_CALL write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;
    vst3::tresult SIDECAR_VST3_CALL seek(int64_t pos, int32_t mode, int64_t* result) override;
    vst3::tresult SIDECAR_VST3_CALL tell(int64_t* pos) override;
};

class TValueQueue : public vst3::IParamValueQueue {
public:
    vst3::ParamID Id = 0;
    std::vector<std::pair<int32_t, double>> Points;

    vst3::tresult SIDECAR_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    SIDECAR_HOST_OWNED_REFS
    vst3::ParamID SIDECAR_VST3_CALL getParameterId() override { return Id; }
    int32_t SIDECAR_VST3_CALL getPointCount() override { return int32_t(Points.size()); }
    vst3::tresult SIDECAR_VST3_CALL getPoint(int32_t index, int32_t& sampleOffset,
                                             vst3::ParamValue& value) override;
    vst3::tresult SIDECAR_VST3_CALL addPoint(int32_t sampleOffset, vst3::ParamValue value,
                                             int32_t& index) override;
};

class TParameterChanges : public vst3::IParameterChanges {
public:
    std::vector<TValueQueue> Queues; // room reserved by the owner
    int32_t Count = 0;

    explicit TParameterChanges(size_t room) : Queues(room) {}
    void Clear() { Count = 0; }
    vst3::tresult SIDECAR_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    SIDECAR_HOST_OWNED_REFS
    int32_t SIDECAR_VST3_CALL getParameterCount() override { return Count; }
    vst3::IParamValueQueue* SIDECAR_VST3_CALL getParameterData(int32_t index) override;
    vst3::IParamValueQueue* SIDECAR_VST3_CALL addParameterData(const vst3::ParamID& id,
                                                               int32_t& index) override;
};

class TEventList : public vst3::IEventList {
public:
    std::vector<vst3::Event> Events;

    vst3::tresult SIDECAR_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    SIDECAR_HOST_OWNED_REFS
    int32_t SIDECAR_VST3_CALL getEventCount() override { return int32_t(Events.size()); }
    vst3::tresult SIDECAR_VST3_CALL getEvent(int32_t index, vst3::Event& e) override;
    vst3::tresult SIDECAR_VST3_CALL addEvent(vst3::Event& e) override;
};

} // namespace sidecar::testhost
