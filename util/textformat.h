#pragma once
#include <string>

namespace sidecar {

// printf-style formatting into a string, for log lines and messages.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Copies text into a fixed field: at most size - 1 characters, always zero-terminated.
void CopyToField(char* field, size_t size, const std::string& text);
// Reads a fixed field that may lack a terminator: stops at the field's end.
std::string ReadField(const char* field, size_t size);

} // namespace sidecar
