#include "vst3/bstream.h"

namespace sidecar::vst3 {

tresult SIDECAR_VST3_CALL TVST3BStream::queryInterface(const TUID iid, void** obj) {
    return AnswerQuery(iid, obj, IID_IBStream);
}

tresult SIDECAR_VST3_CALL TVST3BStream::read(void* buffer, int32_t numBytes, int32_t* numBytesRead) {
    int64_t got = 0;
    try {
        if (buffer && numBytes > 0) got = stream_.Read(buffer, numBytes);
    } catch (...) {
    }
    if (numBytesRead) *numBytesRead = int32_t(got);
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TVST3BStream::write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) {
    int64_t written = 0;
    try {
        if (buffer && numBytes > 0) written = stream_.Write(buffer, numBytes);
    } catch (...) {
    }
    if (numBytesWritten) *numBytesWritten = int32_t(written);
    return kResultOk;
}

// A position before the start is refused and the position stays (the byte stream has none there).
tresult SIDECAR_VST3_CALL TVST3BStream::seek(int64_t pos, int32_t mode, int64_t* result) {
    int64_t base = 0;
    bool known = true;
    switch (mode) {
    case kIBSeekSet:
        base = 0;
        break;
    case kIBSeekCur:
        base = stream_.Position();
        break;
    case kIBSeekEnd:
        base = stream_.Size();
        break;
    default:
        known = false;
        break;
    }
    tresult answer = kResultOk;
    if (known) {
        // base is never negative, so only a sum past the int64 range can overflow.
        if (pos > 0 && base > INT64_MAX - pos)
            answer = kInvalidArgument;
        else if (base + pos < 0)
            answer = kInvalidArgument;
        else
            stream_.SetPosition(base + pos);
    }
    if (result) *result = stream_.Position();
    return answer;
}

tresult SIDECAR_VST3_CALL TVST3BStream::tell(int64_t* pos) {
    if (pos) *pos = stream_.Position();
    return kResultOk;
}

std::vector<uint8_t> TVST3BStream::Bytes() const {
    const TByteStream& s = const_cast<TVST3BStream*>(this)->stream_;
    return std::vector<uint8_t>(s.Data(), s.Data() + s.Size());
}

void TVST3BStream::Assign(const std::vector<uint8_t>& bytes) {
    stream_.Clear();
    if (!bytes.empty()) stream_.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream_.SetPosition(0);
}

} // namespace sidecar::vst3
