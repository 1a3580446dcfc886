#include "util/modulewindowclass.h"

#include <algorithm>

namespace sidecar {

HINSTANCE TModuleWindowClass::ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&TModuleWindowClass::ThisModule), &module);
    return module;
}

// Windows that went with their thread were never given to Destroy.
void TModuleWindowClass::ForgetDeadWindows() {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](HWND w) { return !IsWindow(w); }),
                   windows_.end());
}

bool TModuleWindowClass::RegisterIfNeeded() {
    HINSTANCE module = ThisModule();
    WNDCLASSA existing{};
    if (GetClassInfoA(module, name_, &existing)) {
        if (existing.lpfnWndProc == procedure_) return true;
        // Left behind by an earlier load of this module at another address.
        UnregisterClassA(name_, module);
    }
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure_;
    windowClass.hInstance = module;
    windowClass.lpszClassName = name_;
    return RegisterClassA(&windowClass) != 0;
}

HWND TModuleWindowClass::Create(DWORD exStyle, DWORD style, HWND parent, void* createParam) {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetDeadWindows();
    if (!RegisterIfNeeded()) return nullptr;
    HWND window =
        CreateWindowExA(exStyle, name_, "", style, 0, 0, 0, 0, parent, nullptr, ThisModule(), createParam);
    if (window) windows_.push_back(window);
    return window;
}

void TModuleWindowClass::Destroy(HWND window) {
    if (!window) return;
    std::lock_guard<std::mutex> guard(lock_);
    DestroyWindow(window);
    ForgetDeadWindows();
    if (windows_.empty()) UnregisterClassA(name_, ThisModule());
}

int TModuleWindowClass::Windows() {
    std::lock_guard<std::mutex> guard(lock_);
    ForgetDeadWindows();
    return int(windows_.size());
}

} // namespace sidecar
