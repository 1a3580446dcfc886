#pragma once
// One plug-in open in the test host: its module, its log and audio file, its own block count,
// time information and buffers, and the host callback that answers it. A session holds several;
// the callback tells them apart by their AEffect.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "host/testhost/testhostlog.h"
#include "host/testhost/testhostscript.h"
#include "host/testhost/testhostvst3.h"
#include "vst2/vst2abi.h"

namespace sidecar::testhost {

struct TBuffers {
    std::vector<std::vector<float>> In, Out;
    std::vector<float*> InPointers, OutPointers;
    std::vector<float> Interleaved;
    // As many buffers as the plug-in now has pins (it may change them and say so).
    bool Fit(vst2::AEffect* effect, int32_t frames);
};

class TInstance {
public:
    TInstance(const TScript& script, std::string plugin, const std::string& folder);
    ~TInstance();
    TInstance(const TInstance&) = delete;
    TInstance& operator=(const TInstance&) = delete;

    // Loads the module, opens the plug-in, logs its identity; false (with a line on stderr) when
    // it cannot. The log and the audio file stay open across a reload.
    bool Open();
    // The script's start: program, chunks, the parameters logged, resumed.
    bool Start();
    // The session's block from now on: what the host's thread does before it (its messages, a
    // change while suspended) counts for it, as the plug-in's callbacks say.
    void SetBlock(int32_t globalBlock) { globalBlock_ = globalBlock; }
    // One block of the script's global block number, at this plug-in's own block count.
    void RenderBlock(int32_t globalBlock);
    // The state saved, the plug-in closed and unloaded, loaded again and the state restored.
    bool Reload(int32_t globalBlock);
    // The first audioMasterGetTime, logged once.
    void NoteTimeAsked() {
        if (!timeAsked_) log_.Line("time asked block=%d", globalBlock_);
        timeAsked_ = true;
    }
    // From the automation handler: asks the plug-in and waits for the host's own thread.
    void Reenter(int32_t index);
    // Suspended, parameters logged, the editor and the chunks if the script asks, closed.
    bool Finish(bool withEditor);
    // The plug-in has sized its editor (audioMasterSizeWindow): the editor's window follows.
    void EditorSized(int32_t width, int32_t height);

    vst2::AEffect* Effect() const { return effect_; }
    TLog& Log() { return log_; }
    int32_t Block() const { return globalBlock_; }
    const TScript& Script() const { return script_; }
    vst2::VstTimeInfo& Time() { return time_; }

private:
    void Close();
    void LogIdentity();
    void LogAnswers();
    void LogParameters(const char* when);
    std::string Text(int32_t opcode, int32_t index = 0);
    void Resume(bool on);
    bool SaveChunk(bool program, const std::string& path);
    bool LoadChunk(bool program, const std::vector<uint8_t>& bytes);
    bool ShowEditor();
    bool ChangeEditorSize();
    bool OpenVst3();
    void ProcessWithChanges(int32_t globalBlock, int32_t frames);

    const TScript& script_;
    const std::string plugin_;
    TLog log_;
    FILE* audio_ = nullptr;
    HMODULE module_ = nullptr;
    std::unique_ptr<TVst3AsEffect> vst3_; // a VST 3 module, presented as an AEffect
    vst2::AEffect* effect_ = nullptr;
    int32_t ownBlock_ = 0;     // blocks this plug-in has rendered
    int32_t globalBlock_ = -1; // the session's block, -1 before the first and after the last
    vst2::VstTimeInfo time_{};
    TBuffers buffers_;
    std::vector<vst2::VstMidiEvent> midi_;
    std::vector<uint8_t> listBytes_;
    std::vector<double> times_;
    bool reentered_ = false;
    bool timeAsked_ = false;
    HWND editorWindow_ = nullptr; // while the editor is open
    int32_t editorSizings_ = 0;   // audioMasterSizeWindow calls so far
};

// What the host's user-interface thread does between two blocks: its window messages (the
// plug-in's own windows and notices among them).
void ServeHostMessages();

} // namespace sidecar::testhost
