#pragma once
// The test host's log: one line per fact, flushed as written, so that a run that ends badly
// leaves what happened until then.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sidecar::testhost {

class TLog {
public:
    explicit TLog(const std::string& path);
    ~TLog();
    bool Open() const { return file_ != nullptr; }
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    FILE* file_ = nullptr;
};

// FNV-1a of bytes: chunks are logged by size and this hash.
uint32_t Fnv1a(const uint8_t* data, size_t size);
std::string HexBytes(const uint8_t* data, size_t size);
// A logged text: printable ASCII as it is, the rest as \xNN.
std::string Printable(const std::string& text);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes);
bool WriteWholeFile(const std::string& path, const void* data, size_t size);

} // namespace sidecar::testhost
