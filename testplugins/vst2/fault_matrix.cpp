// sidecar_fault_matrix.dll: a stereo pass-through with chunks that misbehaves at one point, in one
// way, both named by the environment variable SIDECAR_FAULT="point:kind" (read when the module is
// entered). One module covers every cell of the fault matrix.
//   points: entry (VSTPluginMain), open (effOpen), activation (effMainsChanged on), process,
//           param (setParameter), program (effSetProgram), save (effGetChunk), load (effSetChunk),
//           idle (effIdle, which the plug-in asks for with audioMasterNeedIdle), editor (effEditOpen)
//   kinds:  see testplugins/common/misbehave.h
#include <cstdlib>
#include <cstring>
#include <new>

#include <windows.h>

#include "testplugins/common/misbehave.h"
#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;
using namespace sidecar::testplugins::misbehave;

namespace {

struct TFaultPlugin {
    AEffect Effect;
    audioMasterCallback Host;
    float Param = 0.5f;
    unsigned char Chunk[16] = {'S', 'C', 'F', 'M'};
    ERect Rect{0, 0, 120, 160};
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
        // Keeps a chunk of its own kind (16 bytes, "SCFM" first), so a test sees which it got.
        if (ptr && value == VstIntPtr(sizeof p.Chunk) && std::memcmp(ptr, "SCFM", 4) == 0)
            std::memcpy(p.Chunk, ptr, sizeof p.Chunk);
        return 1;
    case effEditGetRect:
        if (ptr) *static_cast<ERect**>(ptr) = &p.Rect;
        return 1;
    case effEditOpen:
        MisbehaveAt("editor");
        return 1;
    case effEditClose:
        return 1;
    case effGetParamName:
        if (index == 0) CopyText(ptr, 8, "Level");
        if (index > 0 && index < effect->numParams) CopyText(ptr, 8, "Extra");
        return 0;
    default:
        return IdentityAnswer({"Sidecar Fault Matrix", kTestVendor}, opcode, ptr);
    }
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
    p->Effect.flags = effFlagsCanReplacing | effFlagsProgramChunks | effFlagsHasEditor;
    // SIDECAR_FAULT_MATRIX_PARAMS gives it inert parameters after "Level" (1 to 16 in all), so a
    // test can have a restarted plug-in describe itself otherwise.
    char params[8] = "";
    GetEnvironmentVariableA("SIDECAR_FAULT_MATRIX_PARAMS", params, sizeof params);
    const int count = std::atoi(params);
    p->Effect.numParams = count >= 1 && count <= 16 ? count : 1;
    p->Effect.numPrograms = 2;
    p->Effect.processReplacing = ProcessReplacing;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    p->Host = host;
    return &p->Effect;
}
