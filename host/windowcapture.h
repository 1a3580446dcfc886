#pragma once
// Pictures of a window's inside as the screen shows it: what a user sees of an editor, the
// plug-in's own windows (even another process's) included.
#include <windows.h>

#include <cstdint>
#include <vector>

namespace sidecar {

// The grey of the stock GRAY_BRUSH: host windows painted with it show only this until an editor draws.
constexpr uint8_t kPlainWindowGrey = 128;

// The window's inside, three bytes per pixel (RGB), top row first.
std::vector<uint8_t> CaptureClientArea(HWND window, int& width, int& height);

// The inside once the editor has drawn: the picture shows more than the grey background and stays
// the same over several looks (a loaded machine may take seconds to show another process's
// window); bounded by limitMs. The calling thread's messages are served between looks, so an
// editor whose window or timers live on that thread goes on drawing.
std::vector<uint8_t> SettledClientArea(HWND window, int& width, int& height, DWORD limitMs);

// Serves the calling thread's window messages for about ms milliseconds.
void ServeMessagesFor(DWORD ms);

} // namespace sidecar
