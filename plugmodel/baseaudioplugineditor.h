#pragma once
// One editor window of a hosted plug-in, as the bridge sees it; each standard derives its own.
#include "plugmodel/audiopluginhostif.h"

#include <array>
#include <string>

namespace sidecar {

class TBaseAudioPlugin;

class TBaseAudioPluginEditor {
public:
    // The wrapper adds the editor to its plug-in with AddEditor.
    explicit TBaseAudioPluginEditor(TBaseAudioPlugin* plugin) : Plugin(plugin) {}
    // Takes the editor off its plug-in's list, so that deleting it directly leaves no stale entry.
    virtual ~TBaseAudioPluginEditor();
    TBaseAudioPluginEditor(const TBaseAudioPluginEditor&) = delete;
    TBaseAudioPluginEditor& operator=(const TBaseAudioPluginEditor&) = delete;

    // Re-opening closes first; the wrapper sets IsOpen once its window is up.
    virtual void Open(int mode, HWND parent, int left, int top);
    virtual void Close();
    virtual void SetVisible(bool visible) { Visible = visible; }
    virtual void SetPosition(int, int) {}
    // Wrappers set Width and Height here.
    virtual void UpdateSize() {}
    virtual HWND GetWindowHandle() { return nullptr; }
    virtual void Idle() {}

    TBaseAudioPlugin* Plugin; // owner
    std::string Name;         // "Default" for VST 2 editors
    std::string WrapperText;
    int WrapperValue = 0;
    bool EditorAvailable = false; // the plug-in can show this editor now
    int Width = 0;
    int Height = 0;
    bool IsOpen = false;
    HWND ParentWindow = nullptr;
    uint8_t WrapperByte = 0;
    // Idle runs only on forced redraws (RedrawEditors(true)) while this is set.
    bool ForcedRefreshOnly = true;
    bool Visible = true;
};

} // namespace sidecar
