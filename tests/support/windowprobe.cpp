#include "tests/support/windowprobe.h"

namespace sidecar {

namespace {
struct Search {
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[64] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner == search->processId && std::string(className) == "#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectStatic(HWND child, LPARAM parameter) {
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    if (std::string(className) == "Static") {
        char text[1024] = {};
        GetWindowTextA(child, text, sizeof text);
        if (text[0]) *reinterpret_cast<std::string*>(parameter) = text;
    }
    return TRUE;
}
} // namespace

TMessageBoxSeen WaitForMessageBox(DWORD processId, DWORD timeoutMs) {
    TMessageBoxSeen seen;
    DWORD start = GetTickCount();
    do {
        Search search{processId, nullptr};
        EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            seen.Window = search.found;
            char caption[256] = {};
            GetWindowTextA(search.found, caption, sizeof caption);
            seen.Caption = caption;
            EnumChildWindows(search.found, CollectStatic, reinterpret_cast<LPARAM>(&seen.Text));
            if (!seen.Text.empty()) return seen;
        }
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return seen;
}

void DismissMessageBox(HWND box) {
    AnswerMessageBox(box, IDOK);
}

void AnswerMessageBox(HWND box, int answer) {
    PostMessageA(box, WM_COMMAND, WPARAM(answer), 0);
}

} // namespace sidecar
