#pragma once
// TVST3BStream: the IBStream a VST 3 plug-in writes its state into and reads it from, over the
// bridge's growable byte stream. The position may lie beyond the end: reads there give nothing,
// writes fill the gap with zeros.
#include <cstdint>
#include <vector>

#include "util/bytestream.h"
#include "vst3/comobject.h"

namespace sidecar::vst3 {

class TVST3BStream : public TComObject<IBStream> {
public:
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override;
    tresult SIDECAR_VST3_CALL read(void* buffer, int32_t numBytes, int32_t* numBytesRead) override;
    tresult SIDECAR_VST3_CALL write(void* buffer, int32_t numBytes, int32_t* numBytesWritten) override;
    tresult SIDECAR_VST3_CALL seek(int64_t pos, int32_t mode, int64_t* result) override;
    tresult SIDECAR_VST3_CALL tell(int64_t* pos) override;

    TByteStream& Stream() { return stream_; }
    // Size and position 0.
    void Empty() { stream_.Clear(); }
    std::vector<uint8_t> Bytes() const;
    void Assign(const std::vector<uint8_t>& bytes);

private:
    TByteStream stream_;
};

} // namespace sidecar::vst3
