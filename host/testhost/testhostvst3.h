#pragma once
// A VST 3 module in the test host, as a VST 3 host drives one: InitDll, the factory, the first
// audio class as a component with its processor and controller (one object or two), the host's
// component handler, setupProcessing, setActive, setProcessing, process with the host's process
// context, parameter changes and events, getState and setState, and the view in a window. The rest
// of the test host speaks VST 2; this class presents the module to it as an AEffect, so the same
// scripts run through both kinds of plug-in and their logs compare. VST 3 parts of the log (the
// class, the buses, the state) are written here.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "vst2/vst2abi.h"
#include "vst3/vst3abi.h"

namespace sidecar::testhost {

class TVst3AsEffect {
public:
    TVst3AsEffect();
    ~TVst3AsEffect();
    TVst3AsEffect(const TVst3AsEffect&) = delete;
    TVst3AsEffect& operator=(const TVst3AsEffect&) = delete;

    // path: a module folder NAME.vst3 or the module file itself. host answers as it answers a VST 2
    // plug-in (time, MIDI out, automation, resizes). Null, with the reason in Error(), when the
    // module cannot be loaded or gives no audio class.
    vst2::AEffect* Open(const std::string& path, vst2::audioMasterCallback host);
    const std::string& Error() const { return error_; }
    // The class id the factory gave, as 32 hex digits (the first three fields as numbers).
    std::string ClassHex() const;

    // A parameter change at a frame of the next block (a host's automation lane).
    void QueueChange(int32_t index, float value, int32_t frame);

    static TVst3AsEffect* Of(vst2::AEffect* effect) {
        return effect ? static_cast<TVst3AsEffect*>(effect->object) : nullptr;
    }
    vst2::VstIntPtr Dispatch(int32_t opcode, int32_t index, vst2::VstIntPtr value, void* ptr, float opt);
    void Process(float** inputs, float** outputs, int32_t frames);
    void SetParameter(int32_t index, float value);
    float GetParameter(int32_t index);

    // From the host objects: the plug-in's own edits and restarts, and a view's resize.
    void Edited(vst3::ParamID id, double value);
    void Restarted(int32_t flags);
    bool ResizeView(vst3::IPlugView* view, vst3::ViewRect* size);

private:
    class THostObjects;
    struct TChange {
        vst3::ParamID Id;
        int32_t Frame;
        double Value;
    };
    void Close();
    void LearnLayout();
    int32_t IndexOf(vst3::ParamID id) const;
    vst2::VstIntPtr Host(int32_t opcode, int32_t index = 0, vst2::VstIntPtr value = 0, void* ptr = nullptr,
                         float opt = 0.0f);
    bool Activate(bool on);
    vst2::VstIntPtr GetState(void** data);
    vst2::VstIntPtr SetState(const void* data, vst2::VstIntPtr size);
    void QueueMidi(const vst2::VstEvents* events);
    vst2::VstIntPtr OpenView(HWND parent);
    void CloseView();

    vst2::AEffect effect_{};
    vst2::audioMasterCallback host_ = nullptr;
    std::unique_ptr<THostObjects> objects_;
    HMODULE module_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
    vst3::IComponent* component_ = nullptr;
    vst3::IAudioProcessor* processor_ = nullptr;
    vst3::IEditController* controller_ = nullptr;
    bool separateController_ = false;
    vst3::IMidiMapping* midiMapping_ = nullptr;
    vst3::IUnitInfo* units_ = nullptr;
    vst3::IPlugView* view_ = nullptr;
    vst3::TUID classId_{};
    std::string name_, vendor_, error_;

    std::vector<int32_t> inputBusChannels_, outputBusChannels_;
    int32_t eventInputs_ = 0;
    std::vector<vst3::ParamID> paramIds_; // the plug-in's own: not hidden, not bypass, not program
    bool hasProgramParam_ = false;
    vst3::ParamID programParam_ = 0;
    int32_t programs_ = 0;
    vst3::ProgramListID programList_ = 0;
    int32_t sampleRate_ = 44100, blockSize_ = 512;
    bool active_ = false, processing_ = false;
    std::vector<TChange> changes_;
    std::vector<vst3::Event> events_;
    std::vector<uint8_t> state_;
    vst2::ERect viewRect_{};
};

} // namespace sidecar::testhost
