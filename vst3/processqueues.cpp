#include "vst3/processqueues.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sidecar::vst3 {

tresult SIDECAR_VST3_CALL TVST3ParamValueQueue::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_IParamValueQueue);
}

tresult SIDECAR_VST3_CALL TVST3ParamValueQueue::getPoint(int32_t index, int32_t& sampleOffset,
                                                         ParamValue& value) {
    if (index < 0 || size_t(index) >= points_.size()) return kResultFalse;
    sampleOffset = points_[size_t(index)].Offset;
    value = points_[size_t(index)].Value;
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3ParamValueQueue::addPoint(int32_t sampleOffset, ParamValue value,
                                                         int32_t& index) {
    try {
        auto at = std::lower_bound(points_.begin(), points_.end(), sampleOffset,
                                   [](const TPoint& p, int32_t offset) { return p.Offset < offset; });
        if (at != points_.end() && at->Offset == sampleOffset) {
            at->Value = value;
        } else {
            if (points_.size() >= kMaxPoints) return kResultFalse;
            at = points_.insert(at, TPoint{sampleOffset, value});
        }
        index = int32_t(at - points_.begin());
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

void TVST3ParamValueQueue::Reset(ParamID id) {
    id_ = id;
    points_.clear();
}

TVST3ParameterChanges::TVST3ParameterChanges() {
    queues_.UpperKeys = false;
    queues_.SetStoreUpper(false);
}

TVST3ParameterChanges::~TVST3ParameterChanges() {
    Clear();
    for (TVST3ParamValueQueue* queue : spare_)
        queue->release();
}

tresult SIDECAR_VST3_CALL TVST3ParameterChanges::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_IParameterChanges);
}

IParamValueQueue* SIDECAR_VST3_CALL TVST3ParameterChanges::getParameterData(int32_t index) {
    return Queue(index);
}

IParamValueQueue* SIDECAR_VST3_CALL TVST3ParameterChanges::addParameterData(const ParamID& id,
                                                                            int32_t& index) {
    try {
        return QueueFor(id, &index);
    } catch (...) {
        return nullptr;
    }
}

TVST3ParamValueQueue* TVST3ParameterChanges::Queue(int index) const {
    if (index < 0 || index >= queues_.Count()) return nullptr;
    return static_cast<TVST3ParamValueQueue*>(queues_.Objects(index));
}

TVST3ParamValueQueue* TVST3ParameterChanges::QueueFor(ParamID id, int32_t* index) {
    // Ten digits at most: the key stays in the string's own storage.
    char key[16];
    std::snprintf(key, sizeof key, "%u", unsigned(id));
    int found = queues_.IndexOf(key);
    if (found < 0) {
        if (queues_.Count() >= kMaxQueues) return nullptr;
        TVST3ParamValueQueue* queue;
        if (!spare_.empty()) {
            queue = spare_.back();
            spare_.pop_back();
            queue->Reset(id);
        } else {
            queue = new TVST3ParamValueQueue(id);
        }
        found = queues_.AddObject(key, queue);
    }
    if (index) *index = found;
    return Queue(found);
}

void TVST3ParameterChanges::Clear() {
    for (int i = 0; i < queues_.Count(); ++i) {
        auto* queue = static_cast<TVST3ParamValueQueue*>(queues_.Objects(i));
        if (queue->RefCount() == 1)
            spare_.push_back(queue);
        else
            queue->release();
    }
    queues_.Clear();
}

tresult SIDECAR_VST3_CALL TVST3EventList::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_IEventList);
}

tresult SIDECAR_VST3_CALL TVST3EventList::getEvent(int32_t index, Event& e) {
    if (index < 0 || size_t(index) >= events_.size()) {
        std::memset(&e, 0, sizeof e);
        return kResultFalse;
    }
    e = events_[size_t(index)];
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3EventList::addEvent(Event& e) {
    try {
        if (events_.size() >= kMaxEvents) return kResultFalse;
        events_.push_back(e);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

} // namespace sidecar::vst3
