#pragma once
// What the fault-matrix test plug-ins of every standard share: the point and the way to
// misbehave, both named by the environment variable SIDECAR_FAULT="point:kind[:after]" (after: the
// point is passed that many times first), and the faults themselves. A module reads the setting when it is
// entered and calls MisbehaveAt at each point.
//   kinds: access (a store through a null pointer), divide (integer division by zero), stack
//          (unbounded recursion), exception (a C++ exception as a foreign compiler throws it),
//          hang (an endless loop), abort, exit (ExitProcess), thread (a thread of its own faults),
//          dialog (a modal message box that waits for the user), framework (a thread of its own
//          waits inside the module, then an access violation, as a GUI framework's editor does);
//          the last two are outside the fault matrix's rows
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace sidecar::testplugins::misbehave {

inline char gPoint[32] = "";
inline char gKind[32] = "";
inline volatile long gPassesLeft = 0;
inline int* volatile gNowhere = nullptr;
inline volatile int gZero = 0;

inline void ReadFaultSetting() {
    char setting[64] = "";
    DWORD length = GetEnvironmentVariableA("SIDECAR_FAULT", setting, sizeof setting);
    if (length == 0 || length >= sizeof setting) return;
    const char* colon = std::strchr(setting, ':');
    if (!colon) return;
    std::snprintf(gPoint, sizeof gPoint, "%.*s", int(colon - setting), setting);
    const char* after = std::strchr(colon + 1, ':');
    std::snprintf(gKind, sizeof gKind, "%.*s", int(after ? after - colon - 1 : std::strlen(colon + 1)),
                  colon + 1);
    if (after) gPassesLeft = std::atol(after + 1);
}

inline bool FaultsAt(const char* point) {
    return std::strcmp(gPoint, point) == 0;
}

inline int Recurse(volatile int depth) {
    volatile char frame[4096];
    frame[0] = char(depth);
    return Recurse(depth + 1) + frame[0];
}

inline DWORD WINAPI FaultingThread(void*) {
    *gNowhere = 3;
    return 0;
}

inline DWORD WINAPI WaitingThread(void*) {
    for (;;)
        Sleep(50);
}

inline void Misbehave() {
    if (std::strcmp(gKind, "framework") == 0) {
        if (HANDLE thread = CreateThread(nullptr, 0, WaitingThread, nullptr, 0, nullptr)) CloseHandle(thread);
        *gNowhere = 1;
    }
    if (std::strcmp(gKind, "access") == 0) *gNowhere = 1;
    if (std::strcmp(gKind, "divide") == 0) gZero = 10 / gZero;
    if (std::strcmp(gKind, "stack") == 0) Recurse(0);
    if (std::strcmp(gKind, "exception") == 0)
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    if (std::strcmp(gKind, "hang") == 0)
        for (;;)
            gZero = 0;
    if (std::strcmp(gKind, "abort") == 0) std::abort();
    if (std::strcmp(gKind, "exit") == 0) ExitProcess(3);
    if (std::strcmp(gKind, "dialog") == 0)
        MessageBoxA(nullptr, "The plug-in asks the user", "Sidecar fault matrix", MB_OK | MB_ICONQUESTION);
    if (std::strcmp(gKind, "thread") == 0) {
        HANDLE thread = CreateThread(nullptr, 0, FaultingThread, nullptr, 0, nullptr);
        if (thread) {
            WaitForSingleObject(thread, 5000);
            CloseHandle(thread);
        }
    }
}

// Leaves "point:kind" in the file SIDECAR_FAULT_TRACE names, if any, before misbehaving: the
// test tells a cell whose point was never reached from one whose fault went unnoticed.
inline void NoteReached() {
    char path[MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA("SIDECAR_FAULT_TRACE", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s:%s\n", gPoint, gKind);
        std::fclose(file);
    }
}

inline void MisbehaveAt(const char* point) {
    if (!FaultsAt(point)) return;
    if (gPassesLeft > 0 && InterlockedDecrement(&gPassesLeft) >= 0) return;
    NoteReached();
    Misbehave();
}

} // namespace sidecar::testplugins::misbehave
