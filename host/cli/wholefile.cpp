#include "host/cli/wholefile.h"

#include <cstdio>

namespace sidecar {

std::string ReadWholeFile(const std::string& path, bool* exists, size_t limit) {
    if (exists) *exists = false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    if (exists) *exists = true;
    std::string text;
    char buffer[65536];
    size_t got;
    while (text.size() < limit && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    std::fclose(file);
    if (text.size() > limit) text.resize(limit);
    return text;
}

} // namespace sidecar
