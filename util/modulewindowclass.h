#pragma once
// A window class that belongs to the module holding this code, not to the program. Inside a DLL
// that a host loads in several copies (or loads, unloads and loads again), a class registered
// under the program's instance would be found by every copy and run the first copy's window
// procedure, or one whose code is gone. Here each module registers its own class on its first
// window and unregisters it with its last, so no class outlives the code it points at.
#include <mutex>
#include <vector>

#include <windows.h>

namespace sidecar {

class TModuleWindowClass {
public:
    TModuleWindowClass(const char* name, WNDPROC procedure) : name_(name), procedure_(procedure) {}
    TModuleWindowClass(const TModuleWindowClass&) = delete;
    TModuleWindowClass& operator=(const TModuleWindowClass&) = delete;

    // A window of the class (registered first if it is not); nullptr when it cannot be made.
    HWND Create(DWORD exStyle, DWORD style, HWND parent, void* createParam = nullptr);
    // Destroys a window made by Create; call it on the window's own thread. The last window of
    // the class takes the class with it.
    void Destroy(HWND window);
    // How many windows of the class are alive now.
    int Windows();

    // The module (program or DLL) that holds this code.
    static HINSTANCE ThisModule();

private:
    bool RegisterIfNeeded();
    void ForgetDeadWindows();

    const char* const name_;
    const WNDPROC procedure_;
    std::mutex lock_;
    std::vector<HWND> windows_;
};

} // namespace sidecar
