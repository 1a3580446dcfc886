#include "host/testhost/testhostvst3objects.h"

#include <algorithm>
#include <cstring>

namespace sidecar::testhost {

using namespace sidecar::vst3;

namespace {

bool Same(const void* a, const TIid& b) {
    return a && std::memcmp(a, b.Bytes, 16) == 0;
}

template <typename T> tresult Query(T* self, const TUID iid, const TIid& own, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = Same(iid, IID_FUnknown) || Same(iid, own) ? self : nullptr;
    return *obj ? kResultOk : kNoInterface;
}

} // namespace

tresult TMemoryStream::queryInterface(const TUID iid, void** obj) {
    return Query(this, iid, IID_IBStream, obj);
}

tresult TMemoryStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    const int64_t left = std::max<int64_t>(int64_t(Bytes.size()) - Position, 0);
    const int32_t count = int32_t(std::min<int64_t>(numBytes, left));
    if (count > 0) std::memcpy(buffer, Bytes.data() + Position, size_t(count));
    Position += count;
    if (numBytesRead) *numBytesRead = count;
    return kResultOk;
}

tresult TMemoryStream::write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) {
    if (numBytes < 0 || (!buffer && numBytes > 0)) return kInvalidArgument;
    if (size_t(Position) + size_t(numBytes) > Bytes.size()) Bytes.resize(size_t(Position) + size_t(numBytes));
    if (numBytes > 0) std::memcpy(Bytes.data() + Position, buffer, size_t(numBytes));
    Position += numBytes;
    if (numBytesWritten) *numBytesWritten = numBytes;
    return kResultOk;
}

tresult TMemoryStream::seek(int64_t pos, int32_t mode, int64_t* result) {
    int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? Position : int64_t(Bytes.size());
    if (base + pos < 0) return kInvalidArgument;
    Position = base + pos;
    if (result) *result = Position;
    return kResultOk;
}

tresult TMemoryStream::tell(int64_t* pos) {
    if (!pos) return kInvalidArgument;
    *pos = Position;
    return kResultOk;
}

tresult TValueQueue::queryInterface(const TUID iid, void** obj) {
    return Query(this, iid, IID_IParamValueQueue, obj);
}

tresult TValueQueue::getPoint(int32_t index, int32_t& sampleOffset, ParamValue& value) {
    if (index < 0 || size_t(index) >= Points.size()) return kInvalidArgument;
    sampleOffset = Points[size_t(index)].first;
    value = Points[size_t(index)].second;
    return kResultOk;
}

tresult TValueQueue::addPoint(int32_t sampleOffset, ParamValue value, int32_t& index) {
    index = int32_t(Points.size());
    Points.push_back({sampleOffset, value});
    return kResultOk;
}

tresult TParameterChanges::queryInterface(const TUID iid, void** obj) {
    return Query(this, iid, IID_IParameterChanges, obj);
}

IParamValueQueue* TParameterChanges::getParameterData(int32_t index) {
    return index >= 0 && index < Count ? &Queues[size_t(index)] : nullptr;
}

IParamValueQueue* TParameterChanges::addParameterData(const ParamID& id, int32_t& index) {
    for (int32_t i = 0; i < Count; ++i)
        if (Queues[size_t(i)].Id == id) {
            index = i;
            return &Queues[size_t(i)];
        }
    if (size_t(Count) >= Queues.size()) return nullptr;
    index = Count++;
    Queues[size_t(index)].Id = id;
    Queues[size_t(index)].Points.clear();
    return &Queues[size_t(index)];
}

tresult TEventList::queryInterface(const TUID iid, void** obj) {
    return Query(this, iid, IID_IEventList, obj);
}

tresult TEventList::getEvent(int32_t index, Event& e) {
    if (index < 0 || size_t(index) >= Events.size()) return kInvalidArgument;
    e = Events[size_t(index)];
    return kResultOk;
}

tresult TEventList::addEvent(Event& e) {
    Events.push_back(e);
    return kResultOk;
}

} // namespace sidecar::testhost
