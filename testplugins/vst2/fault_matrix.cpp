// sidecar_fault_matrix.dll: a stereo pass-through with chunks that misbehaves at one point, in one
// way, both named by the environment variable SIDECAR_FAULT="point:kind" (read when the module is
// entered). One module covers every cell of the fault matrix.
//   points: entry (VSTPluginMain), open (effOpen), activation (effMainsChanged on), process,
//           param (setParameter), program (effSetProgram), save (effGetChunk), load (effSetChunk),
//           idle (effIdle, which the plug-in asks for with audioMasterNeedIdle)
//   kinds:  access (a store through a null pointer), divide (integer division by zero), stack
//           (unbounded recursion), exception (a C++ exception as a foreign compiler throws it),
//           hang (an endless loop), abort, exit (ExitProcess), thread (a thread of its own faults)
#include <cstdlib>
#include <new>

#include <windows.h>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

char gPoint[32] = "";
char gKind[32] = "";
int* volatile gNowhere = nullptr;
volatile int gZero = 0;

bool FaultsAt(const char* point) {
    return std::strcmp(gPoint, point) == 0;
}

int Recurse(volatile int depth) {
    volatile char frame[4096];
    frame[0] = char(depth);
    return Recurse(depth + 1) + frame[0];
}

DWORD WINAPI FaultingThread(void*) {
    *gNowhere = 3;
    return 0;
}

void Misbehave() {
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
    if (std::strcmp(gKind, "thread") == 0) {
        HANDLE thread = CreateThread(nullptr, 0, FaultingThread, nullptr, 0, nullptr);
        if (thread) {
            WaitForSingleObject(thread, 5000);
            CloseHandle(thread);
        }
    }
}

void MisbehaveAt(const char* point) {
    if (FaultsAt(point)) Misbehave();
}

struct TFaultPlugin {
    AEffect Effect;
    audioMasterCallback Host;
    float Param = 0.5f;
    unsigned char Chunk[16] = {'S', 'C', 'F', 'M'};
};

TFaultPlugin& Self(AEffect* effect) {
    return *static_cast<TFaultPlugin*>(effect->object);
}

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    MisbehaveAt("process");
    for (int c = 0; c < 2; ++c)
        std::memcpy(outputs[c], inputs[c], size_t(frames) * sizeof(float));
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    MisbehaveAt("param");
    if (index == 0) Self(effect).Param = value;
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return index == 0 ? Self(effect).Param : 0.0f;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TFaultPlugin& p = Self(effect);
    switch (opcode) {
    case effOpen:
        MisbehaveAt("open");
        // The bridge calls effIdle only for plug-ins that ask for it.
        p.Host(effect, audioMasterNeedIdle, 0, 0, nullptr, 0);
        return 0;
    case effClose:
        delete &p;
        return 1;
    case effMainsChanged:
        if (value) MisbehaveAt("activation");
        return 0;
    case effSetProgram:
        MisbehaveAt("program");
        return 0;
    case effIdle:
        MisbehaveAt("idle");
        return 1;
    case effGetChunk:
        MisbehaveAt("save");
        if (ptr) *static_cast<void**>(ptr) = p.Chunk;
        return sizeof p.Chunk;
    case effSetChunk:
        MisbehaveAt("load");
        return 1;
    case effGetParamName:
        if (index == 0) CopyText(ptr, 8, "Level");
        return 0;
    default:
        return IdentityAnswer({"Sidecar Fault Matrix", kTestVendor}, opcode, ptr);
    }
}

void ReadFaultSetting() {
    char setting[64] = "";
    DWORD length = GetEnvironmentVariableA("SIDECAR_FAULT", setting, sizeof setting);
    if (length == 0 || length >= sizeof setting) return;
    const char* colon = std::strchr(setting, ':');
    if (!colon) return;
    std::snprintf(gPoint, sizeof gPoint, "%.*s", int(colon - setting), setting);
    std::snprintf(gKind, sizeof gKind, "%s", colon + 1);
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    ReadFaultSetting();
    MisbehaveAt("entry");
    auto* p = new (std::nothrow) TFaultPlugin();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScFM"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    p->Effect.numParams = 1;
    p->Effect.numPrograms = 2;
    p->Effect.processReplacing = ProcessReplacing;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    p->Host = host;
    return &p->Effect;
}
