#pragma once
// Loads the recording test plug-in (bin/plugins/recorder.dll) through TVSTPlugin with a host that
// records what the wrapper asks of it. The recorder is configured through its environment
// variables before each load and writes its calls into a log file of the test's own folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plugmodel/baseaudiopluginhost.h"
#include "util/textformat.h"
#include "vst2/vstplugin.h"

namespace sidecar::vst2::test {

using TLines = std::vector<std::string>;

class TRecordingHost : public TBaseAudioPluginHost {
public:
    void StatusText(const std::string& text, TStatusKind kind) override {
        Add(FormatText("StatusText %s %d", text.c_str(), int(kind)));
    }
    void GetTimeInfo(int flags, HostTimeInfo& info) override {
        Add(FormatText("GetTimeInfo %d", flags));
        info = Time;
    }
    void MidiOut(TMidiOrigin origin, const TMidiBytes& m) override {
        Add(FormatText("MidiOut %d %02x %02x %02x %02x", int(origin), m[0], m[1], m[2], m[3]));
    }
    void SysExOut(int port, int size, const void*) override { Add(FormatText("SysExOut %d %d", port, size)); }
    void Log(const std::string& text, TLogLine line, int indent) override {
        Logs.push_back(FormatText("%s|%d|%d", text.c_str(), int(line), indent));
    }
    void PluginCallBracket(bool entering) override { Add(FormatText("Bracket %d", entering)); }
    void NotifyChanged(int what, TChangeSource source) override {
        Add(FormatText("NotifyChanged %d %d", what, int(source)));
    }
    void LatencyChanged() override { Add("LatencyChanged"); }
    void IOChanged() override { Add("IOChanged"); }
    void Idle() override { Add("Idle"); }
    void EditorResized(TEditorChange change) override { Add(FormatText("EditorResized %d", int(change))); }
    int MessageBox(const std::string& text, int style) override {
        Add(FormatText("MessageBox %d %s", style, text.c_str()));
        return 1;
    }

    TLines Calls; // everything but log lines
    TLines Logs;  // "text|flag|indent"
    HostTimeInfo Time{};

private:
    void Add(const std::string& line) { Calls.push_back(line); }
};

inline std::string ExeFolder() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, length);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

inline std::string RecorderPath() {
    return ExeFolder() + "plugins\\recorder.dll";
}

class Vst2RecorderTest : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {
        "SIDECAR_RECORDER_INPUTS",         "SIDECAR_RECORDER_OUTPUTS",      "SIDECAR_RECORDER_PINS",
        "SIDECAR_RECORDER_FLAGS",          "SIDECAR_RECORDER_CATEGORY",     "SIDECAR_RECORDER_VERSION",
        "SIDECAR_RECORDER_NAME",           "SIDECAR_RECORDER_PARAMS",       "SIDECAR_RECORDER_PROGRAMS",
        "SIDECAR_RECORDER_INDEXED",        "SIDECAR_RECORDER_UNIQUE",       "SIDECAR_RECORDER_DELAY",
        "SIDECAR_RECORDER_MIDI",           "SIDECAR_RECORDER_DISPLAY",      "SIDECAR_RECORDER_LONGTEXT",
        "SIDECAR_RECORDER_SHELL",          "SIDECAR_RECORDER_ASK_AT_ENTRY", "SIDECAR_RECORDER_OPEN_UPDATE",
        "SIDECAR_RECORDER_PROGRAM_PARAMS", "SIDECAR_RECORDER_CHUNK",        "SIDECAR_RECORDER_RAISE",
        "SIDECAR_RECORDER_CHUNK_UPDATE",   "SIDECAR_RECORDER_EDITOR",       "SIDECAR_RECORDER_EDITOR_FOCUS"};

    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        Folder = FormatText("%ssidecar_vst2_%lu_%llx\\", temp, GetCurrentProcessId(),
                            (unsigned long long)counter.QuadPart);
        CreateDirectoryA(Folder.c_str(), nullptr);
        LogPath = Folder + "recorder.log";
        SetEnvironmentVariableA("SIDECAR_RECORDER_LOG", LogPath.c_str());
        for (const char* name : kVariables)
            SetEnvironmentVariableA(name, nullptr);
    }

    void TearDown() override {
        Plugin.reset();
        for (const std::string& file : Copies)
            DeleteFileA(file.c_str());
        DeleteFileA(LogPath.c_str());
        RemoveDirectoryA(Folder.c_str());
    }

    static void Env(const char* name, const std::string& value) {
        SetEnvironmentVariableA(name, value.c_str());
    }

    // A new wrapper around the recorder (or a copy of it); the previous one is destroyed first.
    TVSTPlugin& Load(int32_t loadFlags = 0, int32_t shellId = 0, const std::string& file = RecorderPath(),
                     const TShellPluginInfoList* shellList = nullptr) {
        Plugin.reset();
        PluginLoadId id;
        id.PluginType = kTypeVst2;
        id.FileName = file;
        id.LoadFlags = loadFlags;
        id.ShellList = shellList;
        id.ShellPluginId = shellId;
        Plugin = std::make_unique<TVSTPlugin>(&Host, id, Settings, shellId);
        return *Plugin;
    }

    std::string CopyRecorder(const std::string& name) {
        std::string target = Folder + name;
        EXPECT_TRUE(CopyFileA(RecorderPath().c_str(), target.c_str(), FALSE)) << target;
        Copies.push_back(target);
        return target;
    }

    TLines RecorderLog() const {
        TLines lines;
        std::ifstream in(LogPath);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The recorder's lines from the mark on, optionally only those starting with prefix.
    TLines RecorderLogSince(size_t mark, const std::string& prefix = "") const {
        TLines all = RecorderLog(), lines;
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) lines.push_back(all[i]);
        return lines;
    }

    size_t Mark() const { return RecorderLog().size(); }

    // What the host was told, without the call brackets around parameter changes.
    TLines HostCalls() const {
        TLines calls;
        for (const std::string& call : Host.Calls)
            if (call.rfind("Bracket", 0) != 0) calls.push_back(call);
        return calls;
    }

    // Dispatcher calls from the mark on as "opcode" or "opcode:value".
    TLines Opcodes(size_t mark, bool withValue = false) const {
        TLines result;
        for (const std::string& line : RecorderLogSince(mark, "dispatcher ")) {
            int opcode = 0, index = 0, value = 0;
            std::sscanf(line.c_str(), "dispatcher %d %d %d", &opcode, &index, &value);
            result.push_back(withValue ? FormatText("%d:%d", opcode, value) : FormatText("%d", opcode));
        }
        return result;
    }

    VstIntPtr Call(int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                   float opt = 0) {
        return TVSTPlugin::HostCallback(Plugin ? Plugin->Effect : nullptr, opcode, index, value, ptr, opt);
    }

    TRecordingHost Host;
    PluginLoadSettings Settings;
    std::unique_ptr<TVSTPlugin> Plugin;
    std::string Folder;
    std::string LogPath;
    std::vector<std::string> Copies;
};

} // namespace sidecar::vst2::test
