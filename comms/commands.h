#pragma once
// Command codes of the bridge protocol. The top byte names the lane (1 to 4); 0xFF codes
// travel as the registered window message with one argument in lParam.
#include <cstdint>

namespace sidecar {

enum : uint32_t {
    // Host to bridge, lane 1 (bridge worker thread).
    CmdRefreshInfo = 0x01000000, // Param1: 1 parameters, 2 pins, 4 programs, 8 event buses

    // Host to bridge, lane 2 (bridge main thread).
    CmdSaveState = 0x02000000,     // Param1: 0 state, 1 program preset, 2 bank; Result = size saved
    CmdFetchState = 0x02000001,    // payload: int64 Count, then Count bytes copied back
    CmdLoadState = 0x02000002,     // Param1: 0 state, 3 preset data; payload: int64 Count, then bytes
    CmdSetActive = 0x02000003,     // Param1 = 1 activates with ProcessSettings in the payload
    CmdReset = 0x02000004,         //
    CmdSetProgram = 0x02000005,    // Param1 = program index
    CmdRenameProgram = 0x02000006, // Param1 = program index, Text = new name (out: name now)
    CmdSetOptions = 0x02000007,    // Param1 = mask, Param2 = values (out: supported mask, bits)
    CmdSetParam = 0x02000008,      // Param1 = index, Param2 = float bits, Value1 bit 0 refresh, bit 1 notify
    // Ours, beyond the protocol's set: the plug-in's own answers to what its standard's hosts ask
    // beyond the description, as "key=value" lines written into the payload (copied back);
    // Result = their length. A bridge that knows nothing of it answers 0.
    CmdPluginAnswers = 0x02000009,

    // Bridge to host, lane 3.
    CmdHostNotify = 0x03000000,          // Param1 = value
    CmdHostSysEx = 0x03000001,           // payload = system-exclusive message
    CmdHostMessage = 0x03000002,         // Text = "caption|message", Param1 = style; Result = answer
    CmdHostMenuItem = 0x03000003,        // Param1 = parameter, Param2 = item; out Text, Param1 flags
    CmdHostMenuExecute = 0x03000004,     // Param1 = menu tag, Param2 = item
    CmdHostConvertPosition = 0x03000005, // Param1 = host ticks; Result = samples
    CmdHostSamplesToTicks = 0x03000006,  // Param1 = samples; Result = host ticks
    CmdHostChanged = 0x03000007,         // Param1 = what changed, Param2 = 2 from the plug-in, else 0
    CmdHostStatus = 0x03000008,          // Text = status text, Param1 = flag
    CmdHostParamAutomated = 0x03000009,  // Param1 = index, Param2 = float bits

    // Host to bridge, lane 4 (bridge audio thread).
    CmdProcess = 0x04000000, // Param1 = 1 resets first; payload = ProcessBlock

    // Window-message commands.
    CmdLoadPlugin = 0xFF000004,     // host to bridge, posted
    CmdLoadPluginDone = 0xFF000005, // bridge to host, posted; lParam 1 = loaded
    CmdEditor = 0xFF000006,         // both ways
};

// CmdHostChanged Param1 bits.
enum : int32_t {
    kChangedInputsOutputs = 1,
    kChangedParameters = 2,
    kChangedProgramsOrLatency = 4,
    kChangedPluginInfo = 8,
};

// CmdRefreshInfo Param1 bits.
enum : int32_t {
    kRefreshParameters = 1,
    kRefreshPins = 2,
    kRefreshPrograms = 4,
    kRefreshEventBuses = 8,
};

// CmdLoadState, what a host of ours and this bridge add (a peer that knows nothing of them sends 0
// and reads nothing back): Param2 bit 0 of the request says the data is this host's own save of
// this very plug-in, so a preset without an id is loaded without asking the user; Value2 of the
// reply is kStateLoaded when the plug-in's load ran to its end without a fault.
enum : int32_t { kLoadStateOwnSave = 1 };
enum : int64_t { kStateLoaded = 1 };

constexpr int kHostTicksPerQuarter = 960;
constexpr int kMaxReturnedEvents = 4096;

} // namespace sidecar
