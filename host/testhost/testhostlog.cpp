#include "host/testhost/testhostlog.h"

#include <cstdarg>
#include <fstream>
#include <iterator>

namespace sidecar::testhost {

TLog::TLog(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {}

TLog::~TLog() {
    if (file_) std::fclose(file_);
}

void TLog::Line(const char* format, ...) {
    if (!file_) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(file_, format, args);
    va_end(args);
    std::fputc('\n', file_);
    std::fflush(file_);
}

uint32_t Fnv1a(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

std::string HexBytes(const uint8_t* data, size_t size) {
    std::string text;
    char part[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(part, sizeof part, "%s%02X", i ? " " : "", data[i]);
        text += part;
    }
    return text;
}

std::string Printable(const std::string& text) {
    std::string out;
    char part[8];
    for (char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += c;
        } else {
            std::snprintf(part, sizeof part, "\\x%02X", unsigned(uint8_t(c)));
            out += part;
        }
    }
    return out;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    out.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(out);
}

} // namespace sidecar::testhost
