#pragma once
// The growable in-memory byte stream that plug-in states and preset files travel in. Plain
// C++ without Win32, so that the formats written over it also build natively for fuzzing.
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace sidecar {

// An exact read met the end of the data: the stored state is truncated or damaged.
class EStreamReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An exact write could not store every byte (size limit reached or out of memory).
class EStreamWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TByteStream {
public:
    static constexpr int64_t kNoLimit = std::numeric_limits<std::ptrdiff_t>::max();

    // maxSize bounds the growth; below kNoLimit it stands in for a full disk or address space.
    explicit TByteStream(int64_t maxSize = kNoLimit);

    int64_t Position() const { return position_; }
    // Any position from 0 on; past the end reads give nothing and writes fill the gap with zeros.
    void SetPosition(int64_t position);
    int64_t Size() const { return int64_t(bytes_.size()); }
    // Grows with zeros or cuts; the position stays where it is.
    void SetSize(int64_t size);
    int64_t MaxSize() const { return maxSize_; }
    const uint8_t* Data() const { return bytes_.data(); }

    // Tolerant read: copies what there is (at most count bytes) and advances by that much; the
    // rest of the target keeps its previous contents. Returns the bytes copied.
    int64_t Read(void* target, int64_t count);
    // Writes at the position, growing the stream; stops at MaxSize. Returns the bytes written
    // (0 when memory for the growth could not be had; the stream is then unchanged).
    int64_t Write(const void* source, int64_t count);

    // Exact transfers: all bytes or EStreamReadError / EStreamWriteError, and then the stream
    // and the target are unchanged, so a caller can step back and write something else.
    void ReadBuffer(void* target, int64_t count);
    void WriteBuffer(const void* source, int64_t count);

    // Exact read or write of one plain value in the machine's (little-endian) byte order.
    template <typename T> T ReadValue() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        ReadBuffer(&value, sizeof(T));
        return value;
    }
    template <typename T> void WriteValue(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        WriteBuffer(&value, sizeof(T));
    }

    // Size and position 0; the memory is kept for the next transfer.
    void Clear();

private:
    int64_t Available() const { return position_ < Size() ? Size() - position_ : 0; }

    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
    int64_t maxSize_;
};

} // namespace sidecar
