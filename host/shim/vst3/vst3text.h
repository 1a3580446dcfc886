#pragma once
// Texts between the core (8-bit, as the plug-in wrote them) and a VST 3 host (UTF-16).
#include <cstddef>
#include <string>

#include <windows.h>

#include "vst3/vst3abi.h"

namespace sidecar::shim {

inline void CopyText16(vst3::TChar* to, size_t room, const std::string& from) {
    if (!to || room == 0) return;
    int written = MultiByteToWideChar(CP_ACP, 0, from.data(), int(from.size()),
                                      reinterpret_cast<wchar_t*>(to), int(room - 1));
    to[written > 0 ? size_t(written) : 0] = 0;
}

inline std::string Text8(const vst3::TChar* from, size_t room) {
    if (!from) return std::string();
    size_t length = 0;
    while (length < room && from[length])
        ++length;
    char buffer[512] = {};
    int written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(from), int(length), buffer,
                                      int(sizeof buffer - 1), nullptr, nullptr);
    return std::string(buffer, written > 0 ? size_t(written) : 0);
}

inline void CopyText8(char* to, size_t room, const std::string& from) {
    if (!to || room == 0) return;
    size_t length = from.size() < room - 1 ? from.size() : room - 1;
    from.copy(to, length);
    to[length] = 0;
}

} // namespace sidecar::shim
