// A plug-in whose own threads call its host at awkward moments, as SIDECAR_RACES says:
//   describe        effSetProgram holds the plug-in's lock while a thread of the plug-in reports
//                   audioMasterIOChanged (the host's description then asks the plug-in for its
//                   pins, which needs that lock), and then reports it itself.
//   grow_in_process the process call has a thread of the plug-in grow it from one stereo output
//                   pair to two, with a latency of 12 samples, and report audioMasterIOChanged
//                   before the call returns.
// In every mode RacesCallHostAfterClose() calls the host from a new thread with the record the
// plug-in had before effClose, as a plug-in whose worker outlives its instance does.
#include <windows.h>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {
constexpr DWORD kWaitMs = 3000;

AEffect effect;
audioMasterCallback host = nullptr;
HANDLE pluginLock = nullptr; // a mutex: the owner may take it again, others wait with a bound
HANDLE threadInsideProperties = nullptr;
DWORD describingThread = 0;
LONG lockTimeouts = 0;
char mode[32] = "";

bool Mode(const char* name) {
    return std::strcmp(mode, name) == 0;
}

DWORD WINAPI ReportIoChanged(void*) {
    describingThread = GetCurrentThreadId();
    host(&effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    return 0;
}

// Runs fn on a new thread of the plug-in and waits for it, never longer than the bound.
void RunOnPluginThread(LPTHREAD_START_ROUTINE fn, void* arg) {
    HANDLE thread = CreateThread(nullptr, 0, fn, arg, 0, nullptr);
    if (!thread) return;
    WaitForSingleObject(thread, kWaitMs * 2);
    CloseHandle(thread);
}

void DescribeWhileLocked() {
    WaitForSingleObject(pluginLock, INFINITE);
    ResetEvent(threadInsideProperties);
    HANDLE thread = CreateThread(nullptr, 0, ReportIoChanged, nullptr, 0, nullptr);
    // The thread is now inside the host's description, waiting for our lock.
    WaitForSingleObject(threadInsideProperties, kWaitMs);
    host(&effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    ReleaseMutex(pluginLock);
    if (thread) {
        WaitForSingleObject(thread, kWaitMs * 2);
        CloseHandle(thread);
    }
}

VstIntPtr PinProperties(int32_t index, void* ptr) {
    if (GetCurrentThreadId() == describingThread) SetEvent(threadInsideProperties);
    if (WaitForSingleObject(pluginLock, kWaitMs) != WAIT_OBJECT_0) {
        InterlockedIncrement(&lockTimeouts);
        return 0;
    }
    auto* props = static_cast<VstPinProperties*>(ptr);
    std::memset(props, 0, sizeof *props);
    std::snprintf(props->label, sizeof props->label, "Pin %d", int(index));
    props->flags = kVstPinIsActive | kVstPinIsStereo;
    ReleaseMutex(pluginLock);
    return 1;
}

DWORD WINAPI GrowAndReport(void*) {
    effect.numOutputs = 4;
    effect.initialDelay = 12;
    host(&effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    return 0;
}

VstIntPtr __cdecl Dispatcher(AEffect*, int32_t opcode, int32_t index, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case effSetProgram:
        if (Mode("describe")) DescribeWhileLocked();
        return 0;
    case effGetInputProperties:
    case effGetOutputProperties:
        return PinProperties(index, ptr);
    default:
        return IdentityAnswer({"Races", kTestVendor}, opcode, ptr);
    }
}

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c)
        for (int32_t i = 0; i < frames; ++i)
            outputs[c][i] = inputs[c][i];
    if (Mode("grow_in_process") && effect.numOutputs == 2) RunOnPluginThread(GrowAndReport, nullptr);
}

struct TAfterClose {
    VstIntPtr Answers[8];
};

DWORD WINAPI CallHostAfterClose(void* arg) {
    auto* result = static_cast<TAfterClose*>(arg);
    VstMidiEvent note{};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.midiData[0] = char(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    struct {
        VstEvents Events;
    } events{};
    events.Events.numEvents = 1;
    events.Events.events[0] = reinterpret_cast<VstEvent*>(&note);
    result->Answers[0] = host(&effect, audioMasterAutomate, 0, 0, nullptr, 0.5f);
    result->Answers[1] = host(&effect, audioMasterIOChanged, 0, 0, nullptr, 0.0f);
    result->Answers[2] = host(&effect, audioMasterSizeWindow, 320, 200, nullptr, 0.0f);
    result->Answers[3] = host(&effect, audioMasterGetTime, 0, 0, nullptr, 0.0f);
    result->Answers[4] = host(&effect, audioMasterProcessEvents, 0, 0, &events.Events, 0.0f);
    result->Answers[5] = host(&effect, audioMasterUpdateDisplay, 0, 0, nullptr, 0.0f);
    result->Answers[6] = host(&effect, audioMasterBeginEdit, 0, 0, nullptr, 0.0f);
    result->Answers[7] = host(&effect, audioMasterVersion, 0, 0, nullptr, 0.0f);
    return 0;
}
} // namespace

// answers receives the host's eight answers, in the order of CallHostAfterClose.
SIDECAR_VST2_EXPORT void RacesCallHostAfterClose(VstIntPtr* answers) {
    TAfterClose result{};
    RunOnPluginThread(CallHostAfterClose, &result);
    std::memcpy(answers, result.Answers, sizeof result.Answers);
}

SIDECAR_VST2_EXPORT LONG RacesLockTimeouts() {
    return lockTimeouts;
}

SIDECAR_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback callback) {
    host = callback;
    if (!pluginLock) pluginLock = CreateMutexA(nullptr, FALSE, nullptr);
    if (!threadInsideProperties) threadInsideProperties = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD length = GetEnvironmentVariableA("SIDECAR_RACES", mode, sizeof mode);
    if (length == 0 || length >= sizeof mode) mode[0] = 0;
    lockTimeouts = 0;
    InitEffect(effect, Dispatcher, FourCC("Race"), 2, 2);
    effect.getParameter = NoGetParameter;
    effect.setParameter = NoSetParameter;
    effect.processReplacing = ProcessReplacing;
    effect.numPrograms = 2;
    effect.flags = effFlagsCanReplacing;
    return &effect;
}
