// The plug-in's editor in the host's window, through the bridge's editor command. The bridge tells
// of the plug-in's own resizes with a notice; the host hears of them from its next effEditIdle
// through audioMasterSizeWindow.
#include "host/shim/core/shimplugin.h"

namespace sidecar::shim {

VstIntPtr TShimPlugin::EditOpen(HWND parent) {
    if (!Alive() || !description_.HasEditor || !parent) return 0;
    try {
        editorNotices_ = bridge_->Connection().EditorNotices();
        TEditorInfo info = bridge_->OpenEditor(parent, 0, 0);
        if (info.Window == 0) return 0;
        editorRect_ = ERect{0, 0, int16_t(info.Height), int16_t(info.Width)};
        editorOpen_ = true;
        return 1;
    } catch (const std::exception& e) {
        reporter_.Report(displayName_ + ": the editor could not be opened: " + e.what());
        return 0;
    }
}

void TShimPlugin::EditClose() {
    if (!editorOpen_) return;
    editorOpen_ = false;
    if (!Alive()) return;
    try {
        bridge_->CloseEditor();
    } catch (const std::exception& e) {
        BridgeFailed("closing the editor", e.what());
    }
}

// Hosts ask before opening to size their window: the last size known (none before the first open).
VstIntPtr TShimPlugin::EditGetRect(ERect** rect) {
    if (!rect) return 0;
    *rect = &editorRect_;
    return editorRect_.right > 0 && editorRect_.bottom > 0 ? 1 : 0;
}

VstIntPtr TShimPlugin::EditIdle() {
    if (!editorOpen_ || !Alive()) return 0;
    int notices = bridge_->Connection().EditorNotices();
    if (notices == editorNotices_) return 1;
    editorNotices_ = notices;
    TEditorInfo info = bridge_->EditorInfo();
    if (info.Width > 0 && info.Height > 0 &&
        (info.Width != editorRect_.right || info.Height != editorRect_.bottom)) {
        editorRect_ = ERect{0, 0, int16_t(info.Height), int16_t(info.Width)};
        hostCalls_.Push(TShimHostCalls::TLane::Other,
                        {audioMasterSizeWindow, int32_t(info.Width), VstIntPtr(info.Height)});
    }
    return 1;
}

} // namespace sidecar::shim
