// What the tests of wrapped plug-ins share: wrapping, running the test host of either bitness, and
// comparing what two runs wrote.
#include "tests/e2e/shimsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/programlocator.h"
#include "tests/e2e/vst2support.h"

namespace sidecar::e2e {

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('\\') + 1);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string plain;
    for (char c : text)
        if (c != '\r') plain += c;
    return plain;
}

std::vector<float> ReadFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> floats(bytes.size() / sizeof(float));
    if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The 32-bit test host sits one folder above the 32-bit test plug-ins.
std::string TestHost32() {
    return FolderOf(Vst2PluginPath("sidecar_gain_delay")) + "..\\sidecar-testhost.exe";
}

std::string TestHost64() {
    return OwnFolder() + "sidecar-testhost.exe";
}

TTestRun RunTestHost(const std::string& host, const std::string& plugin, const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& environment) {
    TTestRun run;
    run.Folder = UniqueTempPath("testhost");
    std::vector<std::string> all = {plugin, "--out", run.Folder};
    all.insert(all.end(), args.begin(), args.end());
    run.Process = RunProgram(host, all, environment);
    run.Log = ReadText(run.Folder + "\\log.txt");
    run.Audio = ReadFloats(run.Folder + "\\audio.raw");
    return run;
}

// A shim copy for the plug-in in a fresh folder; returns its path.
std::string Wrap(const std::vector<std::string>& args) {
    std::string folder = UniqueTempPath("wrapped");
    std::vector<std::string> all = {"wrap"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--out");
    all.push_back(folder);
    THostRun run = RunSidecarHost(all);
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    size_t at = run.Out.find("Wrote ");
    if (at == std::string::npos) return std::string();
    size_t end = run.Out.find('\n', at);
    return run.Out.substr(at + 6, end - at - 6);
}

std::string Wrap(const std::string& plugin, const std::vector<std::string>& options) {
    std::vector<std::string> args = {plugin};
    args.insert(args.end(), options.begin(), options.end());
    return Wrap(args);
}

std::string ShimLogOf(const std::string& shim) {
    return ReadText(shim.substr(0, shim.size() - 4) + ".log");
}

// The synth reports the transport flags it was given in bytes 14..16 of its SysEx; the bridge
// builds its own flags, and a SysEx reaches the host at the block's start after the block's MIDI
// (the channel carries neither its frame nor its place among the MIDI). Everything else of a log
// must match.
std::string Comparable(const std::string& log) {
    // Within a block, the plug-in's MIDI comes first, then its SysEx, each in its own order.
    std::vector<std::string> lines = Lines(log);
    for (size_t i = 0; i < lines.size();) {
        size_t end = i;
        while (end < lines.size() &&
               (lines[end].rfind("midi ", 0) == 0 || lines[end].rfind("sysex ", 0) == 0))
            ++end;
        std::stable_partition(lines.begin() + long(i), lines.begin() + long(end),
                              [](const std::string& line) { return line.rfind("midi ", 0) == 0; });
        i = end == i ? i + 1 : end;
    }
    std::string out;
    for (std::string line : lines) {
        if (line.rfind("sysex ", 0) == 0) {
            line = line.substr(0, line.find(" frame="));
            std::vector<std::string> parts;
            std::istringstream words(line);
            std::string word;
            while (words >> word)
                parts.push_back(word);
            // "sysex" "block=N" then the bytes: flags are bytes 14..16.
            for (size_t i = 2 + 14; i < 2 + 17 && i < parts.size(); ++i)
                parts[i] = "..";
            line.clear();
            for (const std::string& part : parts)
                line += (line.empty() ? "" : " ") + part;
        }
        out += line + "\n";
    }
    return out;
}

void ExpectSameRuns(const TTestRun& direct, const TTestRun& shim) {
    ASSERT_EQ(direct.Process.ExitCode, 0u) << direct.Process.Err;
    ASSERT_EQ(shim.Process.ExitCode, 0u) << shim.Process.Err;
    EXPECT_EQ(Comparable(direct.Log), Comparable(shim.Log));
    ASSERT_EQ(direct.Audio.size(), shim.Audio.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < direct.Audio.size(); ++i)
        if (std::memcmp(&direct.Audio[i], &shim.Audio[i], sizeof(float)) != 0 && differ++ == 0) first = i;
    EXPECT_EQ(differ, 0u) << "first at float " << first << ": " << direct.Audio[first] << " against "
                          << shim.Audio[first];
}

float Peak(const TTestRun& run, int block) {
    std::string key = "block " + std::to_string(block) + " peak=";
    size_t at = run.Log.find(key);
    return at == std::string::npos ? -1.0f : std::stof(run.Log.substr(at + key.size()));
}

TTestRun ReadTestRun(const std::string& folder) {
    TTestRun run;
    run.Folder = folder;
    run.Log = ReadText(folder + "\\log.txt");
    run.Audio = ReadFloats(folder + "\\audio.raw");
    return run;
}

} // namespace sidecar::e2e
