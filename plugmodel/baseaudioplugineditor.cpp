#include "plugmodel/baseaudioplugineditor.h"

#include "plugmodel/baseaudioplugin.h"

namespace sidecar {

TBaseAudioPluginEditor::~TBaseAudioPluginEditor() {
    if (Plugin) Plugin->RemoveEditor(this);
}

void TBaseAudioPluginEditor::Open(int, HWND parent, int, int) {
    if (IsOpen) Close();
    ParentWindow = parent;
}

void TBaseAudioPluginEditor::Close() {
    IsOpen = false;
    ParentWindow = nullptr;
}

} // namespace sidecar
