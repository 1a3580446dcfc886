#pragma once
// The VST 2 state that SaveLoadState stores in the host's project: the plug-in's bank chunk, or
// parameter values with program names. We write format -9; the reader takes every older format,
// told apart by the leading marker (-9 .. -1, 0 and more = a bare value count, 123456 = empty).
//
// Integers are 32-bit little-endian, values float32. The reader never trusts a size or count
// beyond the bytes that are really there: a state that ends early or claims more than it holds
// fails with the "reading" message before anything is allocated for it.
#include <cstdint>
#include <string>

#include "util/bytestream.h"
#include "vst2/formats/programtarget.h"

namespace sidecar::vst2 {

constexpr int32_t kStateMarker = -9;
constexpr int32_t kOldestMarkerWithFlags = -6;
constexpr int32_t kEmptyStateMarker = 123456;
constexpr int kStateNameSize = 25; // 24 characters and a NUL

// The flags byte of markers -9 .. -6.
enum : uint8_t {
    kStateFlagNoBackups = 1,    // the no-backups option (6)
    kStateFlagCycleClear = 2,   // the cycle option (2) is clear
    kStateFlagProgramCheck = 4, // the program-check option (9); not consulted when loading
    kStateFlagChunks = 8,
};

// Option indexes the state stores (the plug-in model's, which the wrapper checks at compile time).
enum : int {
    kOptionCycle = 2,        // time information offers cycle positions
    kOptionNoBackups = 6,    // no program backups
    kOptionProgramCheck = 9, // display updates check for a program the plug-in switched itself
};

class IVst2StateTarget : public virtual IVst2ProgramTarget {
public:
    virtual bool IsVst1() = 0;
    virtual std::string DisplayName() = 0; // the "%s" of every message

    virtual bool GetOption(int index) = 0;
    virtual void SetOption(int index, bool value) = 0; // option 6 takes or releases CurrentBackup

    virtual std::string ReadCurrentProgramName() = 0; // effGetProgramName into 64 bytes (VST 1.x save)
    virtual void BeginSetProgram() = 0;               // effBeginSetProgram
    virtual void EndSetProgram() = 0;                 // effEndSetProgram

    // Display updates the plug-in asks for meanwhile are deferred; each End runs a pending one.
    virtual void BeginChunkSave() = 0; // forgets a pending display update; the chunk save is on
    virtual void EndChunkSave() = 0;   // the chunk save is over
    virtual void BeginLoading() = 0;   // loading is on; forgets a pending display update
    virtual void EndLoading() = 0;     // loading is over

    // A line of the save's trace; indent +1 opens a section, -1 closes it.
    virtual void LogTrace(const std::string& text, int indent) = 0;
    virtual void NotifyProgramsChanged() = 0;                         // as the plug-in's own report
    virtual void ShowMessage(const std::string& text, int style) = 0; // the host interface's MessageBox
    virtual void ShowCrashAdvice(const std::string& text) = 0;        // the base class's crash advice
};

// Writes the state at the stream's position. False when the plug-in's settings could not be
// stored (its chunk could not be had, or the stream took no more); the user has been told then.
// Write errors before the chunk propagate.
bool SaveVst2State(TByteStream& stream, IVst2StateTarget& target);

// Reads the state at the stream's position and applies it. False when the "reading", "loading"
// message was shown (what was applied before the fault stays applied).
bool LoadVst2State(TByteStream& stream, IVst2StateTarget& target);

} // namespace sidecar::vst2
