// sidecar_big_state.dll: a stereo pass-through whose state is one large chunk, for measuring
// state transfers. Parameter 0 "Size" sets the chunk: round(64 MiB x value) bytes, default 0.25
// (16 MiB); byte i of the chunk is i * 7 + 1. A chunk given back is checked byte for byte, and
// parameter 0's display then reads "N bytes ok" (or "N bytes damaged").
#include <cstdlib>
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

struct TBigState {
    AEffect Effect;
    float Size = 0.25f;
    unsigned char* Chunk = nullptr; // the last chunk handed out; the plug-in owns it
    char Display[32] = "nothing loaded";
};

TBigState& Self(AEffect* effect) {
    return *static_cast<TBigState*>(effect->object);
}

int32_t ChunkBytes(const TBigState& p) {
    return int32_t(p.Size * 64.0f * 1024.0f * 1024.0f + 0.5f);
}

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c)
        std::memcpy(outputs[c], inputs[c], size_t(frames) * sizeof(float));
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    if (index == 0) Self(effect).Size = value;
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    return index == 0 ? Self(effect).Size : 0.0f;
}

VstIntPtr GetChunk(TBigState& p, void* ptr) {
    int32_t bytes = ChunkBytes(p);
    auto* chunk = static_cast<unsigned char*>(std::realloc(p.Chunk, size_t(bytes > 0 ? bytes : 1)));
    if (!chunk || !ptr) return 0;
    p.Chunk = chunk;
    for (int32_t i = 0; i < bytes; ++i)
        chunk[i] = (unsigned char)(i * 7 + 1);
    *static_cast<void**>(ptr) = chunk;
    return bytes;
}

VstIntPtr SetChunk(TBigState& p, const unsigned char* chunk, VstIntPtr bytes) {
    bool intact = chunk != nullptr;
    for (VstIntPtr i = 0; intact && i < bytes; ++i)
        intact = chunk[i] == (unsigned char)(i * 7 + 1);
    std::snprintf(p.Display, sizeof p.Display, "%ld bytes %s", long(bytes), intact ? "ok" : "damaged");
    return 1;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TBigState& p = Self(effect);
    switch (opcode) {
    case effClose:
        std::free(p.Chunk);
        delete &p;
        return 1;
    case effGetParamName:
        if (index == 0) CopyText(ptr, 8, "Size");
        return 0;
    case effGetParamDisplay:
        if (index == 0) CopyText(ptr, 24, p.Display);
        return 0;
    case effGetChunk:
        return GetChunk(p, ptr);
    case effSetChunk:
        return SetChunk(p, static_cast<const unsigned char*>(ptr), value);
    default:
        return IdentityAnswer({"Sidecar Big State", kTestVendor}, opcode, ptr);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TBigState();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScBS"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    p->Effect.numParams = 1;
    p->Effect.numPrograms = 1;
    p->Effect.processReplacing = ProcessReplacing;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    return &p->Effect;
}
