// A 32-bit process that does nothing but run a 50 ms timer on a hidden window, as an idle
// bridge's main form does, for the seconds given on its command line. The benchmark measures
// sixteen of these beside sixteen idle bridges: what the timer alone costs on this platform is
// the floor under an idle bridge's CPU.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    const DWORD seconds = argc > 1 ? DWORD(std::atoi(argv[1])) : 10;
    HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    SetTimer(window, 1, 50, nullptr);
    const DWORD start = GetTickCount();
    MSG message;
    while (GetTickCount() - start < seconds * 1000 && GetMessageA(&message, nullptr, 0, 0) > 0)
        DispatchMessageA(&message);
    return 0;
}
