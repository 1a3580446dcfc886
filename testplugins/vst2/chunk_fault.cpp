// sidecar_chunk_fault.dll: a chunk plug-in that raises structured exceptions on demand. Three
// parameters: 0 "Fault on save" and 1 "Fault on load" (switches, on at 0.5 and above; they start
// off, so the plug-in loads and saves normally first) and 2 "Value", the one setting its chunks
// hold: "SCCF" then Value as a float (8 bytes). One program.
//   Fault on save: effGetChunk for the bank (index 0) stores through a null pointer.
//   Fault on load: effSetChunk for the bank raises an exception of a foreign code (0xE0534346).
// Program chunks (index 1) never fault: hosts take them for program backups all the time.
#include <new>

#include <windows.h>

#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

int* volatile gTarget = nullptr; // read at run time: the store below cannot be optimised away
constexpr DWORD kForeignCode = 0xE0534346;

struct TChunkFaultPlugin {
    AEffect Effect;
    float Params[3] = {0.0f, 0.0f, 0.5f};
    unsigned char Chunk[8];
};

TChunkFaultPlugin& Self(AEffect* effect) {
    return *static_cast<TChunkFaultPlugin*>(effect->object);
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    if (index >= 0 && index <= 2) Self(effect).Params[index] = value;
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return index >= 0 && index <= 2 ? Self(effect).Params[index] : 0.0f;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TChunkFaultPlugin& p = Self(effect);
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose:
        delete &p;
        return 1;
    case effGetChunk:
        if (index == 0 && p.Params[0] >= 0.5f) *gTarget = 1;
        if (!ptr) return 0;
        std::memcpy(p.Chunk, "SCCF", 4);
        std::memcpy(p.Chunk + 4, &p.Params[2], 4);
        *static_cast<void**>(ptr) = p.Chunk;
        return sizeof p.Chunk;
    case effSetChunk:
        if (index == 0 && p.Params[1] >= 0.5f) RaiseException(kForeignCode, 0, 0, nullptr);
        if (!ptr || value < 8 || std::memcmp(ptr, "SCCF", 4) != 0) return 0;
        std::memcpy(&p.Params[2], static_cast<const char*>(ptr) + 4, 4);
        return 1;
    case effGetProgramName:
        CopyText(text, 25, "Only");
        return 0;
    case effGetParamName:
        CopyText(text, 24,
                 index == 0   ? "Fault on save"
                 : index == 1 ? "Fault on load"
                 : index == 2 ? "Value"
                              : "");
        return 0;
    case effGetParamDisplay:
        if (index >= 0 && index <= 1) CopyText(text, 8, p.Params[index] >= 0.5f ? "on" : "off");
        if (index == 2 && text) std::snprintf(text, 8, "%.3f", double(p.Params[2]));
        return 0;
    default:
        return IdentityAnswer({"Sidecar Chunk Fault", nullptr}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TChunkFaultPlugin();
    if (!p) return nullptr;
    // Some plug-ins ship without an id: SIDECAR_CHUNK_FAULT_NO_ID makes this one such.
    char noId[4] = "";
    const bool withoutId = GetEnvironmentVariableA("SIDECAR_CHUNK_FAULT_NO_ID", noId, sizeof noId) > 0;
    InitEffect(p->Effect, Dispatcher, withoutId ? 0 : FourCC("ScCF"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    p->Effect.numParams = 3;
    p->Effect.numPrograms = 1;
    p->Effect.processReplacing = PassThrough;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    return &p->Effect;
}
