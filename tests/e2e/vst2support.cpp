#include "tests/e2e/vst2support.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <windows.h>

#include "comms/commands.h"
#include "host/pluginfile.h"
#include "host/programlocator.h"
#include "tests/support/hostrun.h"
#include "util/textformat.h"

namespace sidecar::e2e {

std::string Vst2PluginPath(const std::string& name) {
    std::string path = FindCompanionProgram("plugins\\" + name + ".dll");
    if (path.empty()) throw std::runtime_error(name + ".dll was not built");
    return path;
}

TPluginToLoad Vst2PluginToLoad(const std::string& name) {
    TPluginToLoad toLoad;
    toLoad.PluginType = kTypeVst2;
    toLoad.FileName = Vst2PluginPath(name);
    toLoad.DisplayName = name;
    return toLoad;
}

std::string Vst3ModulePath(const std::string& name) {
    std::string path = FindCompanionProgram("plugins\\" + name + ".vst3");
    if (path.empty()) throw std::runtime_error(name + ".vst3 was not built");
    return path;
}

TPluginToLoad Vst3ToLoad(const std::string& name, const TClassId& classId) {
    TPluginToLoad toLoad;
    toLoad.PluginType = kTypeVst3;
    toLoad.FileName = Vst3ModulePath(name);
    toLoad.DisplayName = name;
    toLoad.ClassId = classId;
    return toLoad;
}

TPluginToLoad DxFilterToLoad(uint8_t filter, int32_t type) {
    TPluginToLoad toLoad;
    toLoad.PluginType = type;
    toLoad.DisplayName = "DX test filter";
    char text[64];
    std::snprintf(text, sizeof text, "{5C1DE0A1-0001-4A11-9D3B-5349444543%02X}", filter);
    if (!ParseClassId(text, toLoad.ClassId)) throw std::runtime_error("bad class id");
    return toLoad;
}

namespace {
std::string FreshLogPath() {
    static int counter = 0;
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return std::string(folder) + "sidecar_bridge_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(now.QuadPart) + "_" + std::to_string(++counter) + ".log";
}
} // namespace

namespace {
TBridgeOptions SlowMachineOptions() {
    TBridgeOptions options;
    options.AudioTimeoutMs = 10000; // the emulated bridge is slow
    return options;
}
} // namespace

TLoggedBridge::TLoggedBridge() : TLoggedBridge(SlowMachineOptions()) {}

TLoggedBridge::TLoggedBridge(const TBridgeOptions& options) : logPath_(FreshLogPath()) {
    host_ = std::make_unique<TBridgeHost>(options);
    SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", logPath_.c_str());
    try {
        host_->Start();
    } catch (...) {
        SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", nullptr);
        throw;
    }
    SetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", nullptr);
}

TLoggedBridge::~TLoggedBridge() {
    try {
        if (host_->Connection().Connected()) host_->Close();
    } catch (...) {
    }
    host_.reset();
    DeleteFileA(logPath_.c_str());
}

std::string TLoggedBridge::Log() const {
    return ReadFileText(logPath_);
}

std::vector<std::string> TLoggedBridge::LogLines(const std::string& text) const {
    std::vector<std::string> lines;
    std::string log = Log();
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.find(text) != std::string::npos) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {
std::string ValuesLine(const TPluginDescription& d, int program) {
    std::string line = FormatText("program %d values:", program);
    for (const TParamDescription& p : d.Params)
        line += FormatText(" %.9g", double(p.Value));
    return line + "\n";
}
} // namespace

std::string SettingsSummary(TBridgeHost& host, bool everyProgram) {
    const TPluginDescription& d = host.Refresh(kRefreshParameters | kRefreshPrograms);
    const int current = d.CurrentProgram;
    const int programs = int(d.ProgramNames.size());
    std::string text = FormatText("current program %d\n", current);
    for (int i = 0; i < programs; ++i)
        text += FormatText("program %d name \"%s\"\n", i, d.ProgramNames[size_t(i)].c_str());
    text += ValuesLine(d, current);
    if (!everyProgram) return text;
    for (int i = 0; i < programs; ++i) {
        if (i == current) continue;
        host.SetProgram(i);
        text += ValuesLine(host.Refresh(kRefreshParameters), i);
    }
    host.SetProgram(current);
    return text;
}

std::vector<std::string> HostTexts(THostServices& services, uint32_t command) {
    std::vector<std::string> texts;
    for (const THostCall& call : services.Calls())
        if (call.Command == command) texts.push_back(call.Text);
    return texts;
}

float TestSine(int64_t frame, int channel) {
    return float(0.5 * std::sin(0.05 * double(frame) + 1.3 * channel));
}

TProcessRequest StereoBlock(const TPluginDescription& description, int64_t position, int32_t frames,
                            bool perPin) {
    TProcessRequest request;
    request.Settings = DefaultSettings(description, 44100, 512, 120.0);
    request.Settings.SongPosition = int32_t(position);
    request.Settings.Transport = kTransportPlaying;
    request.PerPin = perPin;
    request.Frames = frames;
    size_t n = size_t(frames);
    if (description.InputChannels() > 0) {
        if (perPin) {
            std::vector<float> pin(2 * n);
            for (size_t f = 0; f < n; ++f)
                for (int c = 0; c < 2; ++c)
                    pin[2 * f + size_t(c)] = TestSine(position + int64_t(f), c);
            request.Inputs.push_back(pin);
        } else {
            for (int c = 0; c < 2; ++c) {
                std::vector<float> channel(n);
                for (size_t f = 0; f < n; ++f)
                    channel[f] = TestSine(position + int64_t(f), c);
                request.Inputs.push_back(channel);
            }
        }
    }
    if (perPin)
        request.OutputSizes = {2 * n};
    else
        request.OutputSizes = {n, n};
    return request;
}

float OutputSample(const TProcessReply& reply, bool perPin, int channel, int32_t frame) {
    return perPin ? reply.Outputs.at(0).at(size_t(2 * frame + channel))
                  : reply.Outputs.at(size_t(channel)).at(size_t(frame));
}

} // namespace sidecar::e2e
