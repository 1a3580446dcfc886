#pragma once
// What a hosted plug-in may ask of its host. The bridge's proxy sends these over the channel;
// TBaseAudioPluginHost answers each one neutrally, for plug-ins created without a host.
#include <windows.h>
// windows.h maps MessageBox to MessageBoxA or MessageBoxW, which would rename the operation below
// in files that include it and not in others; call MessageBoxA by its own name instead.
#undef MessageBox

#include <array>
#include <cstdint>
#include <string>

#include "comms/wirerecords.h"

namespace sidecar {

// A short MIDI message: status, data 1, data 2, 0.
using TMidiBytes = std::array<uint8_t, 4>;

// GetTimeInfo request bits.
enum : int {
    kTimeInfoPosition = 1,
    kTimeInfoClock = 2,
    kTimeInfoCycle = 8,
};

// NotifyChanged What bits.
enum : int {
    kChangedPrograms = 1,
    kChangedParams = 2,
    kChangedInfo = 4,
};

// Style of the warning messages the wrappers show (MB_ICONEXCLAMATION).
constexpr int kWarningStyle = 48;

struct THostMenuItem {
    std::string Caption;
    int32_t Flags = 0;
};

class TAudioPluginHostIf {
public:
    virtual ~TAudioPluginHostIf() = default;

    virtual void ParamAutomated(int index, float value) = 0;
    virtual void EditorResized(bool flag) = 0;
    virtual void StatusText(const std::string& text, bool flag) = 0;
    virtual void GetTimeInfo(int flags, HostTimeInfo& info) = 0;
    virtual void MidiOut(bool flag, const TMidiBytes& message) = 0;
    // The same at a frame of the block being processed; hosts that keep no frames take MidiOut.
    virtual void MidiOutAt(bool flag, const TMidiBytes& message, int32_t frame) {
        (void)frame;
        MidiOut(flag, message);
    }
    virtual void SysExOut(int port, int size, const void* data) = 0;
    virtual void Notify(int value) = 0;
    virtual void NotifyReset() = 0;
    virtual int ConvertSongPosition(bool toSamples, int value) = 0;
    virtual void Log(const std::string& text, bool flag, int indent) = 0;
    virtual void PluginCallBracket(bool entering) = 0;
    virtual bool AutomationAllowed(int index) = 0;
    virtual void NotifyChanged(int what, bool flag) = 0;
    virtual bool IsPinConnected(int index, bool isInput) = 0;
    virtual void LatencyChanged() = 0;
    virtual void Idle() = 0;
    virtual void IOChanged() = 0;
    // The item lives in the host until its next call; nullptr when there is none.
    virtual const THostMenuItem* GetContextMenuItem(int paramIndex, int itemIndex) = 0;
    virtual void ExecuteContextMenuItem(int tag, int index) = 0;
    // text is "caption|message"; returns the button the user chose.
    virtual int MessageBox(const std::string& text, int style) = 0;
    virtual bool ReservedQuery() = 0;
    virtual void ReservedNotify1() = 0;
    virtual void ReservedNotify2() = 0;
};

} // namespace sidecar
