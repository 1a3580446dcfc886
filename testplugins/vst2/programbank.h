#pragma once
// Programs as most plug-ins without chunks keep them: every program holds its own values and
// name, and a parameter change edits the current program in place, so the edit is still there
// when the program is selected again (unless the host puts the old values back).
#include "testplugins/vst2/testpluginsupport.h"

namespace sidecar::testplugins {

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

} // namespace sidecar::testplugins
