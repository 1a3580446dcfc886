#pragma once
// What one request or its reply carries in the command record, as values. The record's layout is
// in channellayout.h; what each command puts into these fields is in requests.h (host to bridge)
// and hostrequests.h (bridge to host).
#include <cstdint>
#include <cstring>
#include <string>

namespace sidecar {

struct TRecordFields {
    int32_t Param1 = 0;
    int32_t Param2 = 0;
    int64_t Value1 = 0;
    int64_t Value2 = 0;
    std::string Text; // at most kCommandTextMax characters travel
};

// The fields of a request that carries no more than two numbers.
inline TRecordFields RecordParams(int32_t param1, int32_t param2 = 0) {
    TRecordFields fields;
    fields.Param1 = param1;
    fields.Param2 = param2;
    return fields;
}

// The fields as the receiver left them, and its Result.
struct TReplyFields : TRecordFields {
    int32_t Result = 0;
};

// The payload after the record, in the sender's memory: Size bytes go out; with CopyBack the
// reply's payload comes back into the same memory, at most Capacity bytes.
struct TPayload {
    void* Data = nullptr;
    int64_t Size = 0;
    int64_t Capacity = 0;
    bool CopyBack = false;
};

// A float travels in a 32-bit field as its bit pattern.
inline int32_t FloatToBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float BitsToFloat(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace sidecar
