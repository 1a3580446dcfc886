// Activation, audio settings, transport and idle.
#include <cmath>

#include "plugmodel/baseaudioplugineditor.h"
#include "vst2/vsteditor.h"
#include "vst2/vstplugin.h"

#include <mmsystem.h>

namespace sidecar::vst2 {

void TVSTPlugin::SetActive(bool active) {
    bool old = Active;
    TBaseAudioPlugin::SetActive(active);
    if (active) StartTime = timeGetTime();
    if (!Effect || !Loaded) return;
    try {
        if (active != old) Dispatch(effMainsChanged, 0, active ? 1 : 0);
        if (active) CheckLatency();
    } catch (const std::exception& e) {
        HostLog(std::string("EXCEPTION in TVSTPlugin.SetActive: ") + e.what(), TLogLine::Notice, 0);
    }
}

// Plug-ins take new audio settings only while suspended.
void TVSTPlugin::SuspendedDispatch(int32_t opcode, VstIntPtr value, float opt) {
    if (!Effect) return;
    if (Active) Dispatch(effMainsChanged, 0, 0);
    Dispatch(opcode, 0, value, nullptr, opt);
    if (Active) Dispatch(effMainsChanged, 0, 1);
}

void TVSTPlugin::SetSampleRate(int rate) {
    TBaseAudioPlugin::SetSampleRate(rate);
    SuspendedDispatch(effSetSampleRate, rate, float(rate));
}

void TVSTPlugin::SetBlockSize(int frames) {
    TBaseAudioPlugin::SetBlockSize(frames);
    SuspendedDispatch(effSetBlockSize, frames, 0.0f);
}

void TVSTPlugin::SetTempo(double bpm) {
    TBaseAudioPlugin::SetTempo(bpm);
    if (Effect)
        Dispatch(effPrivateTempo, 0, VstIntPtr(std::llround(TicksPerStep() * SamplesPerTick())), nullptr,
                 float(bpm));
    TempoChanged = true;
}

void TVSTPlugin::SetPlaying(bool playing) {
    bool old = Playing;
    TBaseAudioPlugin::SetPlaying(playing);
    if (playing != old) TransportChanged = true;
}

void TVSTPlugin::Reset() {
    if (!Active) return;
    SetActive(false);
    SetActive(true);
}

void TVSTPlugin::Idle() {
    if (EditorSizeCheck.exchange(false)) {
        if (TBaseAudioPluginEditor* editor = Editor(0)) {
            int width = editor->Width, height = editor->Height;
            editor->UpdateSize();
            if (editor->Width != width || editor->Height != height) HostEditorResized(TEditorChange::Resized);
        }
    }
    if (auto* editor = dynamic_cast<TVSTPluginEditor*>(Editor(0))) editor->FixFocus();
    if (NeedIdle) NeedIdle = Dispatch(effIdle) == 1;
    if (TBaseAudioPluginEditor* editor = Editor(0); editor && editor->IsOpen) Dispatch(effEditIdle);
}

} // namespace sidecar::vst2
