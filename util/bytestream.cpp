#include "util/bytestream.h"

#include <algorithm>
#include <new>

namespace sidecar {

TByteStream::TByteStream(int64_t maxSize) : maxSize_(std::clamp<int64_t>(maxSize, 0, kNoLimit)) {}

void TByteStream::SetPosition(int64_t position) {
    if (position < 0) throw std::invalid_argument("Negative stream position");
    position_ = position;
}

void TByteStream::SetSize(int64_t size) {
    if (size < 0) throw std::invalid_argument("Negative stream size");
    if (size > maxSize_) throw EStreamWriteError("Stream size limit reached");
    bytes_.resize(size_t(size));
}

int64_t TByteStream::Read(void* target, int64_t count) {
    int64_t n = std::min(std::max<int64_t>(count, 0), Available());
    if (n == 0) return 0;
    std::memcpy(target, bytes_.data() + position_, size_t(n));
    position_ += n;
    return n;
}

int64_t TByteStream::Write(const void* source, int64_t count) {
    int64_t room = position_ < maxSize_ ? maxSize_ - position_ : 0;
    int64_t n = std::min(std::max<int64_t>(count, 0), room);
    if (n == 0) return 0;
    int64_t end = position_ + n;
    if (end > Size()) {
        try {
            bytes_.resize(size_t(end));
        } catch (const std::bad_alloc&) {
            return 0;
        } catch (const std::length_error&) {
            return 0;
        }
    }
    std::memcpy(bytes_.data() + position_, source, size_t(n));
    position_ = end;
    return n;
}

void TByteStream::ReadBuffer(void* target, int64_t count) {
    if (count < 0 || count > Available()) throw EStreamReadError("Stream read error");
    Read(target, count);
}

void TByteStream::WriteBuffer(const void* source, int64_t count) {
    bool fits = count >= 0 && position_ <= maxSize_ && count <= maxSize_ - position_;
    if (!fits || Write(source, count) != count) throw EStreamWriteError("Stream write error");
}

void TByteStream::Clear() {
    bytes_.clear();
    position_ = 0;
}

} // namespace sidecar
