#include "host/windowcapture.h"

#include <algorithm>

namespace sidecar {

std::vector<uint8_t> CaptureClientArea(HWND window, int& width, int& height) {
    RECT client{};
    GetClientRect(window, &client);
    width = client.right;
    height = client.bottom;
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> bgrx(size_t(width) * size_t(height) * 4);
    GetDIBits(memory, bitmap, 0, UINT(height), bgrx.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) {
        rgb[i * 3] = bgrx[i * 4 + 2];
        rgb[i * 3 + 1] = bgrx[i * 4 + 1];
        rgb[i * 3 + 2] = bgrx[i * 4];
    }
    return rgb;
}

void ServeMessagesFor(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        DWORD spent = GetTickCount() - start;
        if (spent >= ms) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
    }
}

namespace {

bool ShowsMoreThanTheBackground(const std::vector<uint8_t>& picture) {
    return std::any_of(picture.begin(), picture.end(),
                       [](uint8_t value) { return value != kPlainWindowGrey; });
}

} // namespace

std::vector<uint8_t> SettledClientArea(HWND window, int& width, int& height, DWORD limitMs) {
    constexpr int kSameLooks = 4;
    constexpr DWORD kLookIntervalMs = 150;
    std::vector<uint8_t> last = CaptureClientArea(window, width, height);
    int same = 0;
    DWORD start = GetTickCount();
    while (same < kSameLooks && GetTickCount() - start < limitMs) {
        ServeMessagesFor(kLookIntervalMs);
        int w = 0, h = 0;
        std::vector<uint8_t> now = CaptureClientArea(window, w, h);
        same = (now == last && w == width && h == height && ShowsMoreThanTheBackground(now)) ? same + 1 : 0;
        last = std::move(now);
        width = w;
        height = h;
    }
    return last;
}

} // namespace sidecar
