#pragma once
// Finds and answers message boxes that another process shows (class "#32770").
#include <string>

#include <windows.h>

namespace sidecar {

struct TMessageBoxSeen {
    HWND Window = nullptr;
    std::string Caption;
    std::string Text; // the box's static text
};

// Waits up to timeoutMs for a message box of the given process.
TMessageBoxSeen WaitForMessageBox(DWORD processId, DWORD timeoutMs);
// Presses OK: the box returns IDOK to its caller.
void DismissMessageBox(HWND box);
// Presses a button of a question box (IDYES, IDNO, ...): the box returns that answer.
void AnswerMessageBox(HWND box, int answer);

} // namespace sidecar
