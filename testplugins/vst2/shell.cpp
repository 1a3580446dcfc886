// sidecar_shell.dll: a shell of three stereo gain effects (out = gain x in). Its entry point asks
// audioMasterCurrentId: 0 creates the shell itself (category shell, silent), a listed id creates
// that sub-plug-in, any other id nothing. Two names differ only in letter case.
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

// Each entry is one sub-plug-in. Id is both what the host passes back through audioMasterCurrentId
// and the uniqueID the created effect reports, and Gain is the factor ProcessReplacing applies.
struct TSubPlugin {
    int32_t Id;
    const char* Name;
    float Gain;
};
const TSubPlugin kSubPlugins[] = {
    {1001, "Quiet Gain", 0.25f},
    {1002, "Shell Pad", 0.5f},
    {1003, "SHELL PAD", 0.75f},
};
// This must equal the number of entries in kSubPlugins, because effShellGetNextPlugin indexes the
// table with NextListed up to this bound.
constexpr int kSubPluginCount = 3;

struct TShellPlugin {
    AEffect Effect;
    const TSubPlugin* Sub = nullptr; // null: the shell
    // Cursor of effShellGetNextPlugin: the index of the next entry to list. It only grows, so a
    // second walk over the list returns nothing.
    int NextListed = 0;
};

TShellPlugin& Self(AEffect* effect) {
    return *static_cast<TShellPlugin*>(effect->object);
}

void __cdecl ProcessReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    const TShellPlugin& p = Self(effect);
    // The shell itself has no Sub and outputs silence (gain 0); sub-plug-in 1002, for example,
    // halves its input.
    float gain = p.Sub ? p.Sub->Gain : 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int32_t n = 0; n < frames; ++n)
            outputs[c][n] = gain * inputs[c][n];
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    TShellPlugin& p = Self(effect);
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose:
        // The AEffect is a member of the TShellPlugin allocated in VstPluginMain, so this frees it
        // too and effect must not be touched afterwards.
        delete &p;
        return 1;
    case effGetPlugCategory:
        return p.Sub ? kPlugCategEffect : kPlugCategShell;
    case effShellGetNextPlugin:
        // A sub-plug-in lists nothing. The shell lists three names, then answers an empty name and
        // 0, which ends the host's walk.
        if (p.Sub || p.NextListed >= kSubPluginCount) {
            CopyText(text, 64, "");
            return 0;
        }
        CopyText(text, 64, kSubPlugins[p.NextListed].Name);
        return kSubPlugins[p.NextListed++].Id;
    default:
        return IdentityAnswer({p.Sub ? p.Sub->Name : "Sidecar Shell", kTestVendor}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    int32_t id = int32_t(host(nullptr, audioMasterCurrentId, 0, 0, nullptr, 0));
    const TSubPlugin* sub = nullptr;
    // The loop has no break; with distinct ids at most one entry matches.
    for (const TSubPlugin& candidate : kSubPlugins)
        if (candidate.Id == id) sub = &candidate;
    if (id != 0 && !sub) return nullptr;
    auto* p = new (std::nothrow) TShellPlugin();
    if (!p) return nullptr;
    // Each sub-plug-in reports its own table id as uniqueID, so the host can tell the three apart;
    // the shell reports its four-character code.
    InitEffect(p->Effect, Dispatcher, sub ? sub->Id : FourCC("ScSh"), 2, 2);
    p->Effect.object = p;
    p->Effect.flags = effFlagsCanReplacing;
    p->Effect.processReplacing = ProcessReplacing;
    p->Effect.setParameter = NoSetParameter;
    p->Effect.getParameter = NoGetParameter;
    p->Sub = sub;
    return &p->Effect;
}
