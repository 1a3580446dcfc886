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

// How a log line stands: a line of a traced operation (a load, a save, an editor's life, each
// opened and closed by its indents) or a notice on its own. The bridge's log writes both alike.
enum class TLogLine : uint8_t { Notice, Trace };

// What a status text reports: a problem the user should see, or the progress of a long operation.
// It reaches the host as 0 or 1.
enum class TStatusKind : uint8_t { Warning, Progress };

// Who reports a change: the bridge after an operation of its own (a state or preset load), or the
// plug-in itself, which the host learns as the plug-in's own report.
enum class TChangeSource : uint8_t { Bridge, Plugin };

// Where MIDI the plug-in sends comes from: its own sequencing, or live play it passes on. Hosts
// that tell the two apart mark live events as real-time.
enum class TMidiOrigin : uint8_t { Sequenced, Live };

// Why the editor's frame must follow the editor: the plug-in gave it a new size, or a display
// update redrew it (which may have changed its size too).
enum class TEditorChange : uint8_t { Resized, Redrawn };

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
    virtual void EditorResized(TEditorChange change) = 0;
    virtual void StatusText(const std::string& text, TStatusKind kind) = 0;
    virtual void GetTimeInfo(int flags, HostTimeInfo& info) = 0;
    virtual void MidiOut(TMidiOrigin origin, const TMidiBytes& message) = 0;
    // The same at a frame of the block being processed; hosts that keep no frames take MidiOut.
    virtual void MidiOutAt(TMidiOrigin origin, const TMidiBytes& message, int32_t frame) {
        (void)frame;
        MidiOut(origin, message);
    }
    virtual void SysExOut(int port, int size, const void* data) = 0;
    virtual void Notify(int value) = 0;
    virtual void NotifyReset() = 0;
    virtual int ConvertSongPosition(bool toSamples, int value) = 0;
    virtual void Log(const std::string& text, TLogLine line, int indent) = 0;
    virtual void PluginCallBracket(bool entering) = 0;
    virtual bool AutomationAllowed(int index) = 0;
    virtual void NotifyChanged(int what, TChangeSource source) = 0;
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
