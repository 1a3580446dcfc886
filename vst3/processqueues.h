#pragma once
// What travels with one process call besides the audio: the parameter changes (one queue of
// points per parameter, ordered by the decimal text of the ID, as the host's string list orders
// them) and the event lists. Clearing keeps the memory: once the plug-in is active, queues,
// points and events are reused from block to block instead of allocated.
#include <cstdint>
#include <vector>

#include "util/abcstringlist.h"
#include "vst3/comobject.h"
#include "vst3/vst3abi.h"

namespace sidecar::vst3 {

class TVST3ParamValueQueue : public TComObject<IParamValueQueue> {
public:
    explicit TVST3ParamValueQueue(ParamID id) : id_(id) { points_.reserve(16); }
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    ParamID SIDECAR_VST3_CALL getParameterId() override { return id_; }
    int32_t SIDECAR_VST3_CALL getPointCount() override { return int32_t(points_.size()); }
    tresult SIDECAR_VST3_CALL getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) override;
    // In offset order; a point at an offset already present overwrites its value.
    tresult SIDECAR_VST3_CALL addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) override;

    // Another parameter, no points; the memory stays.
    void Reset(ParamID id);

    // Points one queue takes from a plug-in in one block.
    static constexpr size_t kMaxPoints = 65536;

private:
    struct TPoint {
        int32_t Offset;
        ParamValue Value;
    };
    ParamID id_;
    std::vector<TPoint> points_;
};

class TVST3ParameterChanges : public TComObject<IParameterChanges> {
public:
    TVST3ParameterChanges();
    ~TVST3ParameterChanges() override;
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    int32_t SIDECAR_VST3_CALL getParameterCount() override { return int32_t(queues_.Count()); }
    IParamValueQueue* SIDECAR_VST3_CALL getParameterData(int32_t index) override;
    IParamValueQueue* SIDECAR_VST3_CALL addParameterData(const ParamID& id, int32_t& index) override;

    // The queue of id, made when missing (nullptr only beyond kMaxQueues); index: its position.
    TVST3ParamValueQueue* QueueFor(ParamID id, int32_t* index = nullptr);
    TVST3ParamValueQueue* Queue(int index) const;
    // Every queue goes; queues the plug-in still holds are released, the others kept for reuse.
    void Clear();

    static constexpr int kMaxQueues = 65536;

private:
    TAbcStringlist queues_; // key: the ID in decimal; object: TVST3ParamValueQueue*, one reference
    std::vector<TVST3ParamValueQueue*> spare_;
};

class TVST3EventList : public TComObject<IEventList> {
public:
    TVST3EventList() { events_.reserve(256); }
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    int32_t SIDECAR_VST3_CALL getEventCount() override { return int32_t(events_.size()); }
    tresult SIDECAR_VST3_CALL getEvent(int32_t index, Event& e) override;
    tresult SIDECAR_VST3_CALL addEvent(Event& e) override;

    void Clear() { events_.clear(); }
    const std::vector<Event>& Events() const { return events_; }

    // Events one list takes in one block; a plug-in adding without end gets kResultFalse.
    static constexpr size_t kMaxEvents = 65536;

private:
    std::vector<Event> events_;
};

} // namespace sidecar::vst3
