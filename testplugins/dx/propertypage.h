#pragma once
// What the test filters' property pages share: their child window in the host's frame, and the
// page information the frame asks for first.
#include <cstring>
#include <cwchar>

#include <windows.h>
#include <ocidl.h>

namespace sidecar::testdx {

// The page's window, its class registered on first use (background: nullptr for none).
inline HWND CreatePageWindow(const char* className, WNDPROC procedure, HBRUSH background, HWND parent,
                             LPCRECT rect) {
    HINSTANCE module = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    if (!GetClassInfoA(module, className, &windowClass)) {
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = module;
        windowClass.hbrBackground = background;
        windowClass.lpszClassName = className;
        if (!RegisterClassA(&windowClass)) return nullptr;
    }
    if (!rect) return nullptr;
    return CreateWindowExA(0, className, "", WS_CHILD, rect->left, rect->top, rect->right - rect->left,
                           rect->bottom - rect->top, parent, nullptr, module, nullptr);
}

inline HRESULT FillPageInfo(PROPPAGEINFO* info, const wchar_t* title, LONG width, LONG height) {
    if (!info) return E_POINTER;
    const size_t bytes = (std::wcslen(title) + 1) * sizeof(wchar_t);
    info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (info->pszTitle) std::memcpy(info->pszTitle, title, bytes);
    info->size.cx = width;
    info->size.cy = height;
    info->pszDocString = nullptr;
    info->pszHelpFile = nullptr;
    info->dwHelpContext = 0;
    return S_OK;
}

} // namespace sidecar::testdx
