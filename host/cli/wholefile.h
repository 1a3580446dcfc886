#pragma once
// A file read whole, for the command line's small text files (caches, side files, bridge logs).
#include <cstddef>
#include <string>

namespace sidecar {

// Empty when the file cannot be opened (exists then says so); never more than limit bytes.
std::string ReadWholeFile(const std::string& path, bool* exists = nullptr, size_t limit = size_t(1) << 30);

} // namespace sidecar
