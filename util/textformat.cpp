#include "util/textformat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sidecar {

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (length > 0) {
        std::vector<char> buffer(size_t(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        result.assign(buffer.data(), size_t(length));
    }
    va_end(args);
    return result;
}

void CopyToField(char* field, size_t size, const std::string& text) {
    if (size == 0) return;
    size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

std::string ReadField(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

} // namespace sidecar
