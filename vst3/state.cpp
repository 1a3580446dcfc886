// TVST3Plugin: the component's and the controller's states packed into the one state the host
// stores (vst3/formats/vst3state.*), and the in-memory backup the host can take and restore.
#include <exception>

#include "util/textformat.h"
#include "vst3/formats/vst3state.h"
#include "vst3/vst3plugin.h"

namespace sidecar::vst3 {

namespace {
constexpr int kStateOptionFlag = 2;     // kept in the state's header
constexpr int kSnapshotTakenOption = 5; // the last backup succeeded

constexpr const char* kGetStateFailed =
    "Error|There was an error getting the state of the VST3 plugin \"%s\".\r\nThe state wasn't saved.";
constexpr const char* kSetComponentStateFailed =
    "Error|There was an error setting the state of the VST3 plugin \"%s\".\r\nThe component state wasn't "
    "restored.";
constexpr const char* kSetControllerStateFailed =
    "Error|There was an error setting the state of the VST3 plugin \"%s\".\r\nThe controller state wasn't "
    "restored.";
} // namespace

// getState of the component or the controller into stream (emptied first). A fault or exception in
// the plug-in is reported to the user and counts as no state.
bool TVST3Plugin::TakeState(bool controller, TVST3BStream& stream) {
    stream.Empty();
    tresult result = kResultFalse;
    try {
        if (controller) {
            IEditController* part = Controller;
            if (part) result = Call([part, &stream] { return part->getState(&stream); });
        } else {
            IComponent* part = Component;
            if (part) result = Call([part, &stream] { return part->getState(&stream); });
        }
    } catch (const std::exception& e) {
        LogLine(std::string("EXCEPTION (getState): ") + e.what(), 0);
        Host->MessageBox(FormatText(kGetStateFailed, DisplayName.c_str()), kWarningStyle);
        return false;
    }
    stream.Stream().SetPosition(0);
    return result == kResultOk;
}

// setState of the component (and setComponentState of the controller when asked), or setState of
// the controller, from the start of stream.
void TVST3Plugin::GiveState(IBStream* stream, bool toComponent, bool alsoControllerComponentState) {
    auto* bytes = static_cast<TVST3BStream*>(stream);
    try {
        if (toComponent) {
            IComponent* component = Component;
            bytes->Stream().SetPosition(0);
            if (component) Call([component, stream] { return component->setState(stream); });
            IEditController* controller = Controller;
            if (controller && alsoControllerComponentState) {
                bytes->Stream().SetPosition(0);
                Call([controller, stream] { return controller->setComponentState(stream); });
            }
        } else {
            IEditController* controller = Controller;
            bytes->Stream().SetPosition(0);
            if (controller) Call([controller, stream] { return controller->setState(stream); });
        }
    } catch (const std::exception& e) {
        LogLine(std::string("EXCEPTION (setState): ") + e.what(), 0);
        Host->MessageBox(FormatText(toComponent ? kSetComponentStateFailed : kSetControllerStateFailed,
                                    DisplayName.c_str()),
                         kWarningStyle);
    }
}

void TVST3Plugin::SaveLoadState(TByteStream& stream, TStateDirection direction) {
    if (IsShell || !Component) return;
    if (direction == TStateDirection::Save) {
        FlushParameterChanges();
        std::vector<uint8_t> component, controller;
        bool haveComponent = false, haveController = false;
        auto* scratch = new TVST3BStream();
        try {
            if (TakeState(false, *scratch)) {
                component = scratch->Bytes();
                haveComponent = true;
            }
            if (Controller && TakeState(true, *scratch)) {
                controller = scratch->Bytes();
                haveController = true;
            }
        } catch (...) {
            scratch->release();
            throw;
        }
        scratch->release();
        WriteVst3State(stream, GetOption(kStateOptionFlag) ? 1 : 0, haveComponent ? &component : nullptr,
                       haveController ? &controller : nullptr);
        return;
    }

    TVst3StateParts parts;
    if (!ReadVst3State(stream, parts)) return;
    if (parts.HeaderSeen) SetOption(kStateOptionFlag, (parts.Flags() & 1) != 0);
    // A plug-in whose component is its controller also gets setComponentState here.
    for (bool toComponent : {true, false}) {
        const auto& data = toComponent ? parts.Component : parts.Controller;
        if (!data || (!toComponent && !Controller)) continue;
        auto* bytes = new TVST3BStream();
        try {
            bytes->Assign(*data);
            GiveState(bytes, toComponent, true);
        } catch (...) {
            bytes->release();
            throw;
        }
        bytes->release();
    }
}

void TVST3Plugin::SnapshotState() {
    if (IsShell || !Component) return;
    FlushParameterChanges();
    if (!ComponentStateStream) ComponentStateStream = new TVST3BStream();
    bool ok = TakeState(false, *ComponentStateStream);
    if (ok && Controller) {
        if (!ControllerStateStream) ControllerStateStream = new TVST3BStream();
        ok = TakeState(true, *ControllerStateStream);
    }
    SetOption(kSnapshotTakenOption, ok);
}

void TVST3Plugin::RestoreSnapshot() {
    if (IsShell || !Component) return;
    if (ComponentStateStream) GiveState(ComponentStateStream, true, !SingleComponent);
    if (ControllerStateStream && Controller) GiveState(ControllerStateStream, false, false);
}

} // namespace sidecar::vst3
