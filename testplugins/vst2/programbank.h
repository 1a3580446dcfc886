#pragma once
// Programs as most plug-ins without chunks keep them: every program holds its own values and
// name, and a parameter change edits the current program in place, so the edit is still there
// when the program is selected again (unless the host puts the old values back).
#include <cstdio>
#include <new>

#include <windows.h>

#include "testplugins/vst2/testpluginsupport.h"

namespace sidecar::testplugins {

// Many plug-ins act on a program change (load a sample, a file, a model): one that a host did not
// ask for is a fault of the host's. Each change is noted in the file SIDECAR_PROGRAM_TRACE names.
inline void NoteProgramSet(VstIntPtr program) {
    char path[MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA("SIDECAR_PROGRAM_TRACE", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "program %d\n", int(program));
        std::fclose(file);
    }
}

template <int ProgramCount, int ParamCount> struct TProgramBank {
    float Values[ProgramCount][ParamCount];
    char Names[ProgramCount][32];
    int Current = 0;

    void Init(const char* const (&names)[ProgramCount], const float (&values)[ProgramCount][ParamCount]) {
        for (int p = 0; p < ProgramCount; ++p) {
            CopyText(Names[p], 25, names[p]);
            for (int i = 0; i < ParamCount; ++i)
                Values[p][i] = values[p][i];
        }
        Current = 0;
    }

    float Get(int32_t index) const {
        return index >= 0 && index < ParamCount ? Values[Current][index] : 0.0f;
    }
    void Set(int32_t index, float value) {
        if (index >= 0 && index < ParamCount) Values[Current][index] = value < 0 ? 0 : value > 1 ? 1 : value;
    }

    // The program opcodes; false for any other. Without indexedNames the plug-in answers
    // effGetProgramNameIndexed with 0, as plug-ins that do not know it do.
    bool Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, bool indexedNames,
                  VstIntPtr& answer) {
        char* text = static_cast<char*>(ptr);
        answer = 0;
        switch (opcode) {
        case effSetProgram:
            if (value >= 0 && value < ProgramCount) Current = int(value);
            NoteProgramSet(value);
            return true;
        case effGetProgram:
            answer = Current;
            return true;
        case effSetProgramName:
            if (text) CopyText(Names[Current], 25, text);
            return true;
        case effGetProgramName:
            CopyText(text, 25, Names[Current]);
            return true;
        case effGetProgramNameIndexed:
            if (!indexedNames || index < 0 || index >= ProgramCount) return true;
            CopyText(text, 25, Names[index]);
            answer = 1;
            return true;
        case effBeginSetProgram:
        case effEndSetProgram:
            return true;
        default:
            return false;
        }
    }
};

// Stereo out = in: these plug-ins are about their settings, not their sound.
inline void __cdecl PassThrough(AEffect*, float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < 2; ++c)
        if (inputs[c] != outputs[c]) std::memcpy(outputs[c], inputs[c], sizeof(float) * size_t(frames));
}

// What tells the program-bank plug-ins apart beyond their programs.
struct TBankPluginTraits {
    int32_t UniqueId;
    const char* const* ParamNames; // one per parameter
    bool IndexedNames;             // answers effGetProgramNameIndexed
    TIdentity Identity;
    // First interface version: effGetVstVersion answers 1 and nothing else of the identity is known.
    bool FirstVersion = false;
};

// A stereo pass-through plug-in whose settings live in a program bank; parameter displays show the
// value with three decimals.
template <int ProgramCount, int ParamCount> struct TBankPlugin {
    AEffect Effect;
    TProgramBank<ProgramCount, ParamCount> Bank;
    const TBankPluginTraits* Traits = nullptr;

    static AEffect* Create(const TBankPluginTraits& traits, const char* const (&names)[ProgramCount],
                           const float (&values)[ProgramCount][ParamCount]) {
        auto* p = new (std::nothrow) TBankPlugin();
        if (!p) return nullptr;
        p->Traits = &traits;
        InitEffect(p->Effect, Dispatcher, traits.UniqueId, 2, 2);
        p->Effect.object = p;
        p->Effect.flags = effFlagsCanReplacing;
        p->Effect.numParams = ParamCount;
        p->Effect.numPrograms = ProgramCount;
        p->Effect.processReplacing = PassThrough;
        p->Effect.setParameter = SetParameter;
        p->Effect.getParameter = GetParameter;
        p->Bank.Init(names, values);
        return &p->Effect;
    }

private:
    static TBankPlugin& Self(AEffect* effect) { return *static_cast<TBankPlugin*>(effect->object); }
    static void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
        Self(effect).Bank.Set(index, value);
    }
    static float __cdecl GetParameter(AEffect* effect, int32_t index) { return Self(effect).Bank.Get(index); }

    static VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value,
                                        void* ptr, float) {
        TBankPlugin& p = Self(effect);
        char* text = static_cast<char*>(ptr);
        VstIntPtr answer = 0;
        if (p.Bank.Dispatch(opcode, index, value, ptr, p.Traits->IndexedNames, answer)) return answer;
        switch (opcode) {
        case effClose:
            delete &p;
            return 1;
        case effGetParamName:
            CopyText(text, 8, index >= 0 && index < ParamCount ? p.Traits->ParamNames[index] : "");
            return 0;
        case effGetParamDisplay:
            if (text) std::snprintf(text, 8, "%.3f", double(p.Bank.Get(index)));
            return 0;
        default:
            if (p.Traits->FirstVersion) return opcode == effGetVstVersion ? 1 : 0;
            return IdentityAnswer(p.Traits->Identity, opcode, text);
        }
    }
};

} // namespace sidecar::testplugins
