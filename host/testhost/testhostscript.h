#pragma once
// What one run of sidecar-testhost does, from its command line: the plug-in, the render, and the
// steps taken from the audio loop before given blocks.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sidecar::testhost {

class TScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TMidiStep {
    int32_t Block = 0;
    int32_t Frame = 0;
    uint8_t Bytes[3] = {};
};

struct TParamStep {
    int32_t Block = 0;
    int32_t Frame = 0; // where in the block
    int32_t Index = 0;
    float Value = 0;
};

struct TEnvStep {
    int32_t Block = 0;
    std::string Name;
    std::string Value;
};

// Session: the plug-in in a slot is closed and another loaded in its place before a block.
struct TReplaceStep {
    int32_t Block = 0;
    int32_t Slot = 0;
    std::string Plugin;
};

struct TScript {
    std::string Plugin;
    // Session mode: several plug-ins open at once, each block through each in turn.
    bool Session = false;
    std::vector<std::string> Plugins;  // the session's slots (Plugin is the first)
    std::vector<TReplaceStep> Replace; // a slot's plug-in replaced by another
    std::vector<int32_t> ReloadAt;     // every plug-in's state saved, closed, loaded and restored
    std::string OutFolder;
    int32_t Blocks = 64;
    int32_t BlockSize = 64;
    int32_t SampleRate = 44100;
    double Tempo = 120.0;
    bool HasShellId = false;
    int32_t ShellId = 0;
    int32_t Program = -1;           // effSetProgram before the render
    std::string LoadChunk;          // effSetChunk (bank) before the render
    std::string LoadProgramChunk;   // effSetChunk (program) before the render
    std::string SaveChunk;          // effGetChunk (bank) after the render
    std::string SaveProgramChunk;   // effGetChunk (program) after the render
    std::vector<TMidiStep> Midi;    // sent with effProcessEvents in their block
    std::vector<TParamStep> Params; // setParameter from the audio loop before their block
    std::vector<int32_t> ResumeAt;  // suspend and resume before these blocks
    std::vector<TEnvStep> Env;      // environment changes before these blocks (for bridges started later)
    bool Editor = false;            // open the editor in a window of ours after the render, then close it
    std::string Screenshot;         // with the editor open: a PNG picture of the window's inside
    bool Time = false;              // log the process calls' median, p99 and largest time
    bool Answers = false;           // log the plug-in's answers to what VST 2 hosts ask at a scan
    bool HostQuestions = false;     // log the plug-in's canDo questions and its first time request
    bool Reenter = false;           // the automation handler asks the plug-in and waits for the UI thread
    std::vector<TParamStep> SuspendedParams; // suspend, setParameter, resume before their block
    std::vector<TEnvStep> LoadChunkAt;       // effSetChunk (bank) with a file's bytes before a block (Value)
    std::vector<int32_t> SaveChunksAt;       // effGetChunk, bank and program, logged before these blocks
    std::vector<TParamStep> EditorParams;    // setParameter with the editor open, then its new size awaited
};

extern const char* const kUsage;

// Raises TScriptError with what is wrong.
TScript ParseScript(const std::vector<std::string>& arguments);

} // namespace sidecar::testhost
