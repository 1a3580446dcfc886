#pragma once
// What the VST 2 state and preset formats ask of the plug-in they load into or save from. The
// wrapper implements it (and the two interfaces built on it) over its dispatcher calls and its
// program operations; tests implement it with a recording fake. Plug-in faults arrive here as
// C++ exceptions thrown by these calls.
#include <cstdint>
#include <string>
#include <vector>

namespace sidecar::vst2 {

class IVst2ProgramTarget {
public:
    virtual ~IVst2ProgramTarget() = default;

    virtual bool UsesChunks() = 0;  // effFlagsProgramChunks
    virtual int ParamCount() = 0;   // AEffect.numParams
    virtual int ProgramCount() = 0; // AEffect.numPrograms

    virtual int CurrentProgram() = 0;          // effGetProgram
    virtual void SwitchProgram(int index) = 0; // effSetProgram when it differs (or always, with snapshots)
    virtual std::string GetProgramName(int index) = 0; // the wrapper's GetProgramName(index)
    virtual void WriteProgramName(int index, const std::string& name) = 0; // Notify false

    virtual float GetParamValue(int index) = 0; // getParameter
    virtual void SetParamValue(int index, bool refreshEditors, float value, bool notify) = 0;

    // effGetChunk: the answer is the size; *data stays the plug-in's and is valid until its next call.
    virtual int32_t GetChunk(bool bank, const void** data) = 0;
    virtual void SetChunk(bool bank, const void* data, int32_t size) = 0; // effSetChunk
};

// The plug-in's chunk, copied before anything else is asked of it: its pointer is good only until
// the plug-in's next call.
inline std::vector<uint8_t> CopyChunk(IVst2ProgramTarget& target, bool bank) {
    const void* data = nullptr;
    const int32_t size = target.GetChunk(bank, &data);
    if (data == nullptr || size <= 0) return {};
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + size);
}

// Switches back to the program that was current when a walk over the programs began, also when
// the walk fails; a failure to switch back is then swallowed, as the walk's own error is the one
// that counts. A state save switches back only when the program moved; a preset file switches
// back always (a plug-in with program snapshots takes that as a restore of the program).
class TProgramReturn {
public:
    enum class TWhen { Moved, Always };
    TProgramReturn(IVst2ProgramTarget& target, int program, TWhen when)
        : target_(target), program_(program), when_(when) {}
    TProgramReturn(const TProgramReturn&) = delete;
    TProgramReturn& operator=(const TProgramReturn&) = delete;
    // Switches back now; errors propagate.
    void Now() {
        armed_ = false;
        if (when_ == TWhen::Always || target_.CurrentProgram() != program_) target_.SwitchProgram(program_);
    }
    ~TProgramReturn() {
        if (!armed_) return;
        try {
            Now();
        } catch (...) {
        }
    }

private:
    IVst2ProgramTarget& target_;
    int program_;
    TWhen when_;
    bool armed_ = true;
};

} // namespace sidecar::vst2
