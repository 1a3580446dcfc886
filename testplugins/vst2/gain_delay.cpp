// sidecar_gain_delay.dll: a stereo effect whose output a test can predict sample for sample.
//   out[c][n] = gain * in[c][n - d],  gain = 2 * parameter 0,  d = round(64 * parameter 1) samples,
// where inputs before the first block after a resume count as 0. initialDelay follows d. Three
// programs set both parameters. Flag bit 31: the same through the pin-buffer call, with the one
// stereo pin's samples interleaved (L R L R ...).
#include <cmath>
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

// Being a power of two lets "& (kRing - 1)" wrap indices, negative ones included: Write 3 and
// delay 8 give -5 & 127 = 123. Being above kMaxDelay keeps the slot read at delay 64 apart from
// the slot just written.
constexpr int kRing = 128; // a power of two above the longest delay
constexpr int kMaxDelay = 64;

// Gain and Delay are raw parameter values, not results: 0.25 gives gain 0.5, and 0.125 gives
// round(0.125 x 64) = 8 samples.
struct TProgram {
    const char* Name;
    float Gain;
    float Delay;
};
const TProgram kPrograms[] = {
    {"Half, 8 samples", 0.25f, 0.125f}, {"Unity, no delay", 0.5f, 0.0f}, {"Double, 32 samples", 1.0f, 0.5f}};
// Must equal the number of entries in kPrograms, because the dispatcher and SetProgram bound
// indices with it.
constexpr int kProgramCount = 3;

// Params stay clamped to 0..1 by SetParam. Write is the next ring slot, shared by both channels
// and advanced once per frame.
struct TGainDelay {
    AEffect Effect;
    float Params[2];
    int Program = 0;
    // Editable copies of the names in kPrograms, filled when the plug-in is created, so a rename
    // never touches the constant table.
    char ProgramNames[kProgramCount][32];
    float Ring[2][kRing];
    int Write = 0;
};

TGainDelay& Self(AEffect* effect) {
    return *static_cast<TGainDelay*>(effect->object);
}

float Gain(const TGainDelay& p) {
    return 2.0f * p.Params[0];
}

// Params[1] is clamped, so the result lies in 0..64: 0.5 x 64 gives 32.
int Delay(const TGainDelay& p) {
    return int(std::lround(p.Params[1] * kMaxDelay));
}

// Run on resume, so input from before the first block after it reads as silence.
void Clear(TGainDelay& p) {
    std::memset(p.Ring, 0, sizeof p.Ring);
    p.Write = 0;
}

// Setting either parameter, gain included, also refreshes initialDelay, so it always matches the
// delay.
void SetParam(TGainDelay& p, int32_t index, float value) {
    if (index < 0 || index > 1) return;
    p.Params[index] = value < 0 ? 0 : value > 1 ? 1 : value;
    p.Effect.initialDelay = Delay(p);
}

// One frame of one channel; the input is read before the output is written (buffers may alias).
float Step(TGainDelay& p, int channel, float input, int delay) {
    // With delay 0 the read slot is the one just written, so the output is gain times the current
    // input.
    p.Ring[channel][p.Write] = input;
    return Gain(p) * p.Ring[channel][(p.Write - delay) & (kRing - 1)];
}

void __cdecl ProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    TGainDelay& p = Self(effect);
    // The delay is fixed once per block. The gain is read again at each frame.
    int delay = Delay(p);
    for (int32_t n = 0; n < frames; ++n) {
        float left = Step(p, 0, inputs[0][n], delay);
        float right = Step(p, 1, inputs[1][n], delay);
        outputs[0][n] = left;
        outputs[1][n] = right;
        // Advancing only after both channels keeps the left and right samples of one frame in the
        // same slot.
        p.Write = (p.Write + 1) & (kRing - 1);
    }
}

// Same as ProcessReplacing, but adds to what is already in the outputs.
void __cdecl ProcessAccumulating(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    TGainDelay& p = Self(effect);
    int delay = Delay(p);
    for (int32_t n = 0; n < frames; ++n) {
        float left = Step(p, 0, inputs[0][n], delay);
        float right = Step(p, 1, inputs[1][n], delay);
        outputs[0][n] += left;
        outputs[1][n] += right;
        p.Write = (p.Write + 1) & (kRing - 1);
    }
}

// One interleaved stereo buffer per side: frame n sits at 2n (left) and 2n + 1 (right).
void __cdecl ProcessPinBuffers(AEffect* effect, float* input, float* output, int32_t frames) {
    TGainDelay& p = Self(effect);
    int delay = Delay(p);
    for (int32_t n = 0; n < frames; ++n) {
        float left = Step(p, 0, input[2 * n], delay);
        float right = Step(p, 1, input[2 * n + 1], delay);
        output[2 * n] = left;
        output[2 * n + 1] = right;
        p.Write = (p.Write + 1) & (kRing - 1);
    }
}

void __cdecl SetParameter(AEffect* effect, int32_t index, float value) {
    SetParam(Self(effect), index, value);
}

float __cdecl GetParameter(AEffect* effect, int32_t index) {
    const TGainDelay& p = Self(effect);
    return index >= 0 && index <= 1 ? p.Params[index] : 0.0f;
}

// Goes through SetParam, so the values are clamped and initialDelay follows. The program's name is
// left unchanged.
void SetProgram(TGainDelay& p, int program) {
    if (program < 0 || program >= kProgramCount) return;
    p.Program = program;
    SetParam(p, 0, kPrograms[program].Gain);
    SetParam(p, 1, kPrograms[program].Delay);
}

// Only pins 0 and 1 exist, labelled L and R and flagged as a stereo pair. Any other index, or a
// null ptr, answers 0.
bool PinProperties(int32_t index, void* ptr) {
    if (index < 0 || index > 1 || !ptr) return false;
    auto* pin = static_cast<VstPinProperties*>(ptr);
    std::memset(pin, 0, sizeof *pin);
    CopyText(pin->label, sizeof pin->label, index == 0 ? "L" : "R");
    CopyText(pin->shortLabel, sizeof pin->shortLabel, index == 0 ? "L" : "R");
    pin->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float) {
    TGainDelay& p = Self(effect);
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose:
        delete &p;
        return 1;
    // The program number comes in value, not index.
    case effSetProgram:
        SetProgram(p, int(value));
        return 0;
    case effGetProgram:
        return p.Program;
    case effSetProgramName:
        // Renames only the current program, cut to fit its 32 bytes.
        if (text) CopyText(p.ProgramNames[p.Program], sizeof p.ProgramNames[p.Program], text);
        return 0;
    case effGetProgramName:
        CopyText(text, 24, p.ProgramNames[p.Program]);
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= kProgramCount) return 0;
        CopyText(text, 24, p.ProgramNames[index]);
        return 1;
    case effGetParamName:
        CopyText(text, 8, index == 0 ? "Gain" : index == 1 ? "Delay" : "");
        return 0;
    case effGetParamLabel:
        CopyText(text, 8, index == 0 ? "x" : index == 1 ? "samples" : "");
        return 0;
    // Shows the derived values, gain x 2 and delay in samples, not the raw 0..1 values.
    case effGetParamDisplay:
        if (index == 0 && text) std::snprintf(text, 8, "%.2f", double(Gain(p)));
        if (index == 1 && text) std::snprintf(text, 8, "%d", Delay(p));
        return 0;
    // Clears only when processing is switched on (value nonzero).
    case effMainsChanged:
        if (value) Clear(p);
        return 0;
    case effCanBeAutomated:
        return index >= 0 && index <= 1;
    case effGetInputProperties:
    case effGetOutputProperties:
        return PinProperties(index, ptr) ? 1 : 0;
    case effGetPlugCategory:
        return kPlugCategEffect;
    case effGetProductString:
        CopyText(text, 64, "Gain Delay");
        return 1;
    case effGetVendorVersion:
        return 1;
    default:
        return IdentityAnswer({"Sidecar Gain Delay", kTestVendor}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* p = new (std::nothrow) TGainDelay();
    if (!p) return nullptr;
    InitEffect(p->Effect, Dispatcher, FourCC("ScGD"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing | int32_t(effFlagsPinBuffers);
    p->Effect.numParams = 2;
    p->Effect.numPrograms = kProgramCount;
    p->Effect.process = ProcessAccumulating;
    p->Effect.processReplacing = ProcessReplacing;
    // The pin-buffer routine is stored in the processDoubleReplacing slot.
    p->Effect.processDoubleReplacing = reinterpret_cast<void*>(ProcessPinBuffers);
    p->Effect.setParameter = SetParameter;
    p->Effect.getParameter = GetParameter;
    for (int i = 0; i < kProgramCount; ++i)
        CopyText(p->ProgramNames[i], sizeof p->ProgramNames[i], kPrograms[i].Name);
    // Program 0 gives gain 0.5, delay 8 and initialDelay 8. The ring then starts empty, with Write
    // at 0.
    SetProgram(*p, 0);
    Clear(*p);
    return &p->Effect;
}
