// Shell plug-ins: the list of sub-plug-ins, and the category text of any plug-in.
#include <cstring>

#include "util/textformat.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2 {

namespace {
constexpr size_t kShellNameLength = 64;
// A shell that never ends its list (neither id 0 nor an empty name) is cut off here.
constexpr int kMaxShellAnswers = 4 * kMaxShellEntries;

const char* const kCategoryNames[] = {nullptr,       "effect",      "synth",   "analysis",
                                      "mastering",   "spacializer", "room fx", "surround fx",
                                      "restoration", "offline",     "shell",   "generator"};

// The host sees the status texts while the scan runs on the main thread.
void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}
} // namespace

// Shells enumerate their sub-plug-ins once (many do not restart their list): the list built while
// the shell was created, scanned or given by the host, answers the first call after it, which the
// loader makes right away.
void TVSTPlugin::ScanShellPlugins() {
    if (shellListBuilt_) {
        shellListBuilt_ = false;
        return;
    }
    ScanShell();
}

void TVSTPlugin::ScanShell() {
    if (!Effect) return;
    ShellPlugins.Clear();
    HostStatusText("Scanning shell plugins", TStatusKind::Progress);
    PumpMessages();
    for (int answers = 0; answers < kMaxShellAnswers; ++answers) {
        char name[kTextRoom] = {};
        auto id = int32_t(Dispatch(effShellGetNextPlugin, 0, 0, name));
        std::string text = ReadField(name, kShellNameLength);
        if (id == 0 || text.empty()) break;
        HostStatusText(FormatText("Scanning shell plugins (%s)", text.c_str()), TStatusKind::Progress);
        PumpMessages();
        ShellPlugins.Add(text, LoadId().PluginType, TClassId{}, id);
    }
}

std::string TVSTPlugin::GetCategory() {
    auto category = Dispatch(effGetPlugCategory);
    if (category >= kPlugCategEffect && category <= kPlugCategGenerator) return kCategoryNames[category];
    return IsSynth ? "synth" : "effect";
}

} // namespace sidecar::vst2
