#pragma once
// TVST3Plugin in this process on our VST 3 test modules (bin/plugins/*.vst3), with a host that
// records what the wrapper asks of it. The fixture keeps its own reference to the module, so the
// module's probe (the counters of the calls it received) can be read after the wrapper let go.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugmodel/baseaudiopluginhost.h"
#include "testplugins/vst3/vst3testbase.h"
#include "util/textformat.h"
#include "vst3/callobject.h"
#include "vst3/vst3plugin.h"

namespace sidecar::vst3::test {

using TLines = std::vector<std::string>;
using testplugins::vst3::TProbe;

class TRecordingHost : public TBaseAudioPluginHost {
public:
    void ParamAutomated(int index, float value) override {
        Add(FormatText("ParamAutomated %d %g", index, value));
    }
    void StatusText(const std::string& text, TStatusKind kind) override {
        Add(FormatText("StatusText %s %d", text.c_str(), int(kind)));
    }
    void GetTimeInfo(int flags, HostTimeInfo& info) override {
        Add(FormatText("GetTimeInfo %d", flags));
        info = Time;
    }
    int ConvertSongPosition(bool toSamples, int value) override { return toSamples ? value : value * 2; }
    void Log(const std::string& text, TLogLine line, int indent) override {
        Logs.push_back(FormatText("%s|%d|%d", text.c_str(), int(line), indent));
    }
    void NotifyChanged(int what, TChangeSource source) override {
        Add(FormatText("NotifyChanged %d %d", what, int(source)));
    }
    void LatencyChanged() override { Add("LatencyChanged"); }
    void IOChanged() override { Add("IOChanged"); }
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

inline std::string ModulePath(const std::string& name) {
    return ExeFolder() + "plugins\\" + name + ".vst3";
}

class Vst3Wrapper : public ::testing::Test {
protected:
    void TearDown() override {
        Plugin.reset();
        if (held_) FreeLibrary(held_);
        DummyFactoryPath.clear();
    }

    // A new wrapper around the module; the previous one is destroyed first. With hold, the fixture
    // keeps the module loaded and resets its probe before the load.
    TVST3Plugin& Load(const std::string& name, const TClassId& classId = {}, bool hold = true) {
        Plugin.reset();
        if (held_) FreeLibrary(held_);
        held_ = nullptr;
        Probe = nullptr;
        if (hold) {
            held_ = LoadLibraryA(ModulePath(name).c_str());
            EXPECT_NE(held_, nullptr) << ModulePath(name);
            auto probe = ProcOf<TProbe*(SIDECAR_VST3_CALL*)()>(held_, "SidecarProbe");
            EXPECT_NE(probe, nullptr);
            if (probe) {
                Probe = probe();
                std::memset(Probe, 0, sizeof *Probe);
            }
        }
        PluginLoadId id;
        id.PluginType = kTypeVst3;
        id.FileName = ModulePath(name);
        id.ClassId = classId;
        Plugin = std::make_unique<TVST3Plugin>(&Host, id, Settings);
        return *Plugin;
    }

    // Host calls without the call brackets around parameter changes.
    TLines HostCalls() const {
        TLines calls;
        for (const std::string& call : Host.Calls)
            if (call.rfind("Bracket", 0) != 0) calls.push_back(call);
        return calls;
    }

    TRecordingHost Host;
    PluginLoadSettings Settings;
    std::unique_ptr<TVST3Plugin> Plugin;
    TProbe* Probe = nullptr;

private:
    HMODULE held_ = nullptr;
};

} // namespace sidecar::vst3::test
