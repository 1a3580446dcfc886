// sidecar_chunks.dll: a plug-in that keeps its settings in chunks (effFlagsProgramChunks).
// 3 parameters, 4 programs "Chunk A" ... "Chunk D". Parameter 0 "Size" is global and sets the
// size of both chunks: round(4000 x value) bytes (default 0.25: 1000), never below the content.
// Parameters 1 "Colour" and 2 "Depth" belong to the current program (edited in place).
//   bank chunk:    "SCBK", float Size, then per program: Colour, Depth, name (24 bytes),
//                  then filler: byte i = 'A' + i % 26
//   program chunk: "SCPG", Colour, Depth, name (24 bytes), then filler: byte i = 'a' + i % 26
// A chunk with another beginning, or shorter than its content, is ignored (answer 0).
// A chunk handed out is good only until the plug-in's next call from that thread: any later call
// (dispatcher or parameter) overwrites it with 0xEE, as plug-ins that reuse one buffer do.
#include <cmath>
#include <cstdlib>
#include <new>

#include <windows.h>

#include "testplugins/vst2/programbank.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kPrograms = 4, kProgramParams = 2, kNameBytes = 24;
const char* const kNames[kPrograms] = {"Chunk A", "Chunk B", "Chunk C", "Chunk D"};
const float kValues[kPrograms][kProgramParams] = {{0.1f, 0.9f}, {0.2f, 0.8f}, {0.3f, 0.7f}, {0.4f, 0.6f}};
constexpr int kProgramRecord = 2 * 4 + kNameBytes;
constexpr int kBankContent = 4 + 4 + kPrograms * kProgramRecord;
constexpr int kProgramContent = 4 + kProgramRecord;

struct TChunkPlugin {
    AEffect Effect;
    float Size = 0.25f;
    TProgramBank<kPrograms, kProgramParams> Bank;
    unsigned char* Chunk = nullptr; // the last chunk handed out; the plug-in owns it
    int ChunkSize = 0;
    DWORD ChunkThread = 0; // the thread it was handed to; 0 once it is overwritten
};

TChunkPlugin& Self(AEffect* effect) {
    return *static_cast<TChunkPlugin*>(effect->object);
}

void InvalidateChunk(TChunkPlugin& p) {
    if (p.ChunkThread == 0 || p.ChunkThread != GetCurrentThreadId()) return;
    std::memset(p.Chunk, 0xEE, size_t(p.ChunkSize));
    p.ChunkThread = 0;
}

int ChunkBytes(const TChunkPlugin& p, int content) {
    int bytes = int(std::lround(double(p.Size) * 4000.0));
    return bytes < content ? content : bytes;
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    TChunkPlugin& p = Self(effect);
    InvalidateChunk(p);
    if (index == 0)
        p.Size = value < 0 ? 0 : value > 1 ? 1 : value;
    else
        p.Bank.Set(index - 1, value);
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    TChunkPlugin& p = Self(effect);
    InvalidateChunk(p);
    return index == 0 ? p.Size : p.Bank.Get(index - 1);
}

unsigned char* PutProgram(unsigned char* at, const TChunkPlugin& p, int program) {
    std::memcpy(at, p.Bank.Values[program], 2 * 4);
    std::memset(at + 8, 0, kNameBytes);
    std::memcpy(at + 8, p.Bank.Names[program], strnlen(p.Bank.Names[program], kNameBytes - 1));
    return at + kProgramRecord;
}

const unsigned char* TakeProgram(const unsigned char* from, TChunkPlugin& p, int program) {
    std::memcpy(p.Bank.Values[program], from, 2 * 4);
    char name[kNameBytes + 1] = {};
    std::memcpy(name, from + 8, kNameBytes);
    CopyText(p.Bank.Names[program], 25, name);
    return from + kProgramRecord;
}

VstIntPtr GetChunk(TChunkPlugin& p, bool bank, void** out) {
    int content = bank ? kBankContent : kProgramContent;
    int bytes = ChunkBytes(p, content);
    auto* chunk = static_cast<unsigned char*>(std::realloc(p.Chunk, size_t(bytes)));
    if (!chunk || !out) return 0;
    p.Chunk = chunk;
    std::memcpy(chunk, bank ? "SCBK" : "SCPG", 4);
    unsigned char* at = chunk + 4;
    if (bank) {
        std::memcpy(at, &p.Size, 4);
        at += 4;
        for (int i = 0; i < kPrograms; ++i)
            at = PutProgram(at, p, i);
    } else {
        at = PutProgram(at, p, p.Bank.Current);
    }
    for (int i = content; i < bytes; ++i)
        chunk[i] = (unsigned char)((bank ? 'A' : 'a') + i % 26);
    *out = chunk;
    p.ChunkSize = bytes;
    p.ChunkThread = GetCurrentThreadId();
    return bytes;
}

VstIntPtr SetChunk(TChunkPlugin& p, bool bank, VstIntPtr size, const void* data) {
    const auto* from = static_cast<const unsigned char*>(data);
    if (!from || size < (bank ? kBankContent : kProgramContent)) return 0;
    if (std::memcmp(from, bank ? "SCBK" : "SCPG", 4) != 0) return 0;
    from += 4;
    if (bank) {
        std::memcpy(&p.Size, from, 4);
        from += 4;
        for (int i = 0; i < kPrograms; ++i)
            from = TakeProgram(from, p, i);
    } else {
        TakeProgram(from, p, p.Bank.Current);
    }
    return 1;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TChunkPlugin& p = Self(effect);
    if (opcode != effGetChunk) InvalidateChunk(p);
    char* text = static_cast<char*>(ptr);
    VstIntPtr answer = 0;
    if (p.Bank.Dispatch(opcode, index, value, ptr, true, answer)) return answer;
    switch (opcode) {
    case effClose:
        std::free(p.Chunk);
        delete &p;
        return 1;
    case effGetChunk:
        return GetChunk(p, index == 0, static_cast<void**>(ptr));
    case effSetChunk:
        return SetChunk(p, index == 0, value, ptr);
    case effGetParamName:
        CopyText(text, 8, index == 0 ? "Size" : index == 1 ? "Colour" : index == 2 ? "Depth" : "");
        return 0;
    case effGetParamDisplay:
        if (text && index == 0) std::snprintf(text, 8, "%d", ChunkBytes(p, 0));
        if (text && index > 0) std::snprintf(text, 8, "%.3f", double(p.Bank.Get(index - 1)));
        return 0;
    default:
        return IdentityAnswer({"Sidecar Chunks", kTestVendor}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TChunkPlugin();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScCk"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    p->Effect.numParams = 1 + kProgramParams;
    p->Effect.numPrograms = kPrograms;
    p->Effect.processReplacing = PassThrough;
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    p->Bank.Init(kNames, kValues);
    return &p->Effect;
}
