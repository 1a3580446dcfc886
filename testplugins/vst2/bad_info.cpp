// sidecar_bad_info.dll: a plug-in that describes itself badly.
//   - Counts far beyond what a description can carry: 100000 parameters, 100000 programs,
//     2000 inputs (1000 stereo pins), 2 outputs.
//   - Every text fills the whole buffer it was given without a terminator: 512 bytes for names,
//     labels, displays, the effect name, the vendor and indexed program names; 64 for
//     effGetProgramName, pin labels and key names. Each starts with a readable prefix
//     ("P17 name", "Vendor", ...) followed by '~'.
// processReplacing reads the first sample of every one of its 2000 inputs (as plug-ins that trust
// numInputs do) and copies inputs 0 and 1 to its outputs.
#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

constexpr int32_t kParams = 100000;
constexpr int32_t kPrograms = 100000;
constexpr int32_t kInputs = 2000;
constexpr int32_t kOutputs = 2;

AEffect gEffect;
int32_t gProgram = 0;
volatile float gSink;

// The prefix, then '~' up to the end of the buffer: no terminator anywhere.
void FillUnterminated(void* buffer, size_t size, const char* prefix) {
    if (!buffer || size == 0) return;
    char* text = static_cast<char*>(buffer);
    std::memset(text, '~', size);
    size_t length = std::strlen(prefix);
    std::memcpy(text, prefix, length < size ? length : size);
}

void FillIndexed(void* buffer, size_t size, const char* format, int32_t index) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, format, int(index));
    FillUnterminated(buffer, size, prefix);
}

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    float sum = 0;
    for (int32_t i = 0; i < kInputs && frames > 0; ++i)
        sum += inputs[i][0];
    gSink = sum;
    for (int c = 0; c < kOutputs; ++c)
        for (int32_t n = 0; n < frames; ++n)
            outputs[c][n] = inputs[c][n];
}

float __cdecl GetParameter(AEffect*, int32_t) {
    return 0.5f;
}

bool PinProperties(int32_t index, void* ptr, const char* format) {
    if (!ptr) return false;
    auto* pin = static_cast<VstPinProperties*>(ptr);
    FillIndexed(pin->label, sizeof pin->label, format, index);
    FillIndexed(pin->shortLabel, sizeof pin->shortLabel, "s%d", index);
    pin->flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
    return true;
}

VstIntPtr __cdecl Dispatcher(AEffect*, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float) {
    switch (opcode) {
    case effSetProgram:
        if (value >= 0 && value < kPrograms) gProgram = int32_t(value);
        return 0;
    case effGetProgram:
        return gProgram;
    case effGetProgramName:
        FillIndexed(ptr, 64, "Program %d", gProgram);
        return 0;
    case effGetProgramNameIndexed:
        FillIndexed(ptr, 512, "Program %d", index);
        return 1;
    case effGetParamName:
        FillIndexed(ptr, 512, "P%d name", index);
        return 0;
    case effGetParamLabel:
        FillIndexed(ptr, 512, "P%d label", index);
        return 0;
    case effGetParamDisplay:
        FillIndexed(ptr, 512, "P%d display", index);
        return 0;
    case effGetInputProperties:
        return PinProperties(index, ptr, "In %d") ? 1 : 0;
    case effGetOutputProperties:
        return PinProperties(index, ptr, "Out %d") ? 1 : 0;
    case effGetPlugCategory:
        return kPlugCategEffect;
    case effGetEffectName:
        FillUnterminated(ptr, 512, "Bad Info");
        return 1;
    case effGetVendorString:
        FillUnterminated(ptr, 512, "Vendor");
        return 1;
    case effGetMidiKeyName:
        if (!ptr) return 0;
        FillIndexed(static_cast<MidiKeyName*>(ptr)->keyName, 64, "Key %d",
                    static_cast<MidiKeyName*>(ptr)->thisKeyNumber);
        return 1;
    case effCanDo:
        return -1;
    case effGetVstVersion:
        return 2400;
    default:
        return 0;
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    InitEffect(gEffect, Dispatcher, FourCC("ScBI"), kInputs, kOutputs);
    gEffect.flags = effFlagsCanReplacing;
    gEffect.numParams = kParams;
    gEffect.numPrograms = kPrograms;
    gEffect.processReplacing = ProcessReplacing;
    gEffect.setParameter = NoSetParameter;
    gEffect.getParameter = GetParameter;
    return &gEffect;
}
