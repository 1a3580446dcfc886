// Plug-in groups through the real Sidecar32.exe: several plug-ins of every standard in one bridge
// process, each over its own channel. Each member sounds as in a bridge of its own, a fault in
// one member's block is that member's alone, a crash of the process ends every member and the
// next start makes a new group, hosts that ask at once end up in one process, members leave and
// join while the others play, and the one timer gives every member its idle calls. sidecar-host
// renders a chain in one group as in bridges of their own, and refuses wrong groups and chains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <windows.h>

#include "comms/groupblock.h"
#include "comms/commands.h"
#include "host/childprocess.h"
#include "host/programlocator.h"
#include "host/wavfile.h"
#include "tests/support/hostrun.h"
#include "tests/e2e/vst2support.h"
#include "util/textformat.h"

using namespace sidecar;
using namespace sidecar::e2e;

namespace {

constexpr int32_t kFrames = 64;

// A group of this test's own: test programs run side by side.
std::string GroupName(const char* what) {
    return FormatText("test-%lu-%s", (unsigned long)GetCurrentProcessId(), what);
}

TBridgeOptions Options(const std::string& group) {
    TBridgeOptions options;
    options.AudioTimeoutMs = 10000; // the emulated bridge is slow
    options.Group = group;
    return options;
}

struct TMemberCase {
    const char* Name;
    std::function<TPluginToLoad()> ToLoad;
    bool PerPin;
};

// The plug-ins of the soak: both VST 2 kinds, two VST 3 modules, two DirectX filters.
const TMemberCase kMembers[] = {
    {"VST 2 programs", [] { return Vst2PluginToLoad("sidecar_programs"); }, false},
    {"VST 2 synth", [] { return Vst2PluginToLoad("sidecar_synth"); }, false},
    {"VST 3 synth", [] { return Vst3ToLoad("sidecar_vst3_synth"); }, false},
    {"VST 3 fault matrix", [] { return Vst3ToLoad("sidecar_vst3_fault_matrix"); }, false},
    {"DirectX gain", [] { return DxFilterToLoad(0x01); }, true},
    {"DirectX fault matrix", [] { return DxFilterToLoad(0x0D); }, true},
};

// One loaded, active plug-in and its place in the song.
struct TPlayer {
    std::unique_ptr<TBridgeHost> Host;
    TPluginDescription Description;
    bool PerPin = false;
    int64_t Block = 0;

    TPlayer(const TBridgeOptions& options, const TPluginToLoad& toLoad, bool perPin) : PerPin(perPin) {
        Host = std::make_unique<TBridgeHost>(options);
        Host->Start();
        Description = Host->Load(toLoad);
        Host->Activate(DefaultSettings(Description, 44100, kFrames, 120.0));
    }
    DWORD ProcessId() { return Host->Connection().Bridge().Id(); }

    // The next block of the test sine, with a note on every 16th block and its note off 8 later;
    // the left channel comes back.
    std::vector<float> Play() {
        const int64_t b = Block++;
        TProcessRequest request = StereoBlock(Description, b * kFrames, kFrames, PerPin);
        if (b % 16 == 0)
            request.Events.push_back(MidiEvent(int32_t(b % kFrames), 0x90, uint8_t(60 + b / 16 % 12), 100));
        if (b % 16 == 8) request.Events.push_back(MidiEvent(0, 0x80, uint8_t(60 + b / 16 % 12), 0));
        TProcessReply reply = Host->Process(request);
        std::vector<float> left(static_cast<size_t>(kFrames));
        for (int32_t f = 0; f < kFrames; ++f)
            left[size_t(f)] = OutputSample(reply, PerPin, 0, f);
        return left;
    }
};

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

void Append(std::vector<float>& to, const std::vector<float>& block) {
    to.insert(to.end(), block.begin(), block.end());
}

} // namespace

TEST(BridgeGroup, MembersOfEveryStandardShareOneProcessAndSoundAsInBridgesOfTheirOwn) {
    constexpr int kBlocks = 48;
    const std::string group = GroupName("standards");
    const std::string logPath = UniqueTempPath("group-standards.log");
    TBridgeOptions first = Options(group);
    first.Environment = {{"SIDECAR_BRIDGE_LOG", logPath}};
    std::vector<std::unique_ptr<TPlayer>> members, alone;
    for (const TMemberCase& c : kMembers) {
        SCOPED_TRACE(c.Name);
        members.push_back(
            std::make_unique<TPlayer>(members.empty() ? first : Options(group), c.ToLoad(), c.PerPin));
        alone.push_back(std::make_unique<TPlayer>(Options(""), c.ToLoad(), c.PerPin));
    }
    // The first member started the group's bridge; every other one joined it.
    std::set<DWORD> ownProcesses;
    for (size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(kMembers[i].Name);
        EXPECT_EQ(members[i]->Host->Connection().JoinedGroup(), i > 0);
        EXPECT_EQ(members[i]->ProcessId(), members[0]->ProcessId());
        ownProcesses.insert(alone[i]->ProcessId());
    }
    EXPECT_EQ(ownProcesses.size(), members.size());
    EXPECT_EQ(ownProcesses.count(members[0]->ProcessId()), 0u);

    // Block by block, member after member, as a host plays its tracks.
    std::vector<std::vector<float>> inGroup(members.size()), ownBridge(members.size());
    for (int b = 0; b < kBlocks; ++b)
        for (size_t i = 0; i < members.size(); ++i) {
            Append(inGroup[i], members[i]->Play());
            Append(ownBridge[i], alone[i]->Play());
        }
    for (size_t i = 0; i < members.size(); ++i) {
        SCOPED_TRACE(kMembers[i].Name);
        EXPECT_TRUE(std::any_of(inGroup[i].begin(), inGroup[i].end(), [](float v) { return v != 0.0f; }));
        EXPECT_TRUE(inGroup[i] == ownBridge[i]) << "the member sounds otherwise than in a bridge of its own";
    }

    // The process goes on while any member remains, and ends with the last.
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, members[0]->ProcessId());
    ASSERT_NE(process, nullptr);
    for (size_t i = 0; i + 1 < members.size(); ++i) {
        members[i]->Host->Deactivate();
        EXPECT_EQ(members[i]->Host->Close(), 0u);
    }
    EXPECT_EQ(WaitForSingleObject(process, 0), DWORD(WAIT_TIMEOUT));
    Append(inGroup.back(), members.back()->Play()); // the last member still plays
    members.back()->Host->Close();
    EXPECT_EQ(WaitForSingleObject(process, 20000), DWORD(WAIT_OBJECT_0))
        << "the group outlived its last member";
    DWORD exitCode = 1;
    EXPECT_TRUE(GetExitCodeProcess(process, &exitCode));
    EXPECT_EQ(exitCode, 0u) << ReadFileText(logPath);
    CloseHandle(process);
    TGroupProcess found;
    EXPECT_FALSE(FindGroupProcess(group, found)) << "a group that ended can still be found";
}

TEST(BridgeGroup, AFaultInOneMembersBlockIsThatMembersAloneAndItPlaysOn) {
    const std::string group = GroupName("fault");
    const std::string logPath = UniqueTempPath("group-fault.log");
    TBridgeOptions first = Options(group);
    first.Environment = {{"SIDECAR_BRIDGE_LOG", logPath}};
    // Two instances of one module and a plug-in of another: the module's code is shared.
    TPlayer faulting(first, Vst2PluginToLoad("sidecar_crash_process"), false);
    TPlayer sibling(Options(group), Vst2PluginToLoad("sidecar_crash_process"), false);
    TPlayer other(Options(group), Vst2PluginToLoad("sidecar_programs"), false);
    TPlayer reference(Options(""), Vst2PluginToLoad("sidecar_programs"), false);
    ASSERT_EQ(sibling.ProcessId(), faulting.ProcessId());
    ASSERT_EQ(other.ProcessId(), faulting.ProcessId());

    faulting.Host->SetParam(0, 1.0f); // "Fault in process" on
    std::vector<float> otherAudio, referenceAudio;
    for (int b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        // The member that faulted reads its own silence.
        std::vector<float> silent = faulting.Play();
        EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));
        // The sibling of the same module passes its input (out = in).
        std::vector<float> passed = sibling.Play();
        for (int32_t f = 0; f < kFrames; ++f)
            ASSERT_EQ(passed[size_t(f)], TestSine((sibling.Block - 1) * kFrames + f, 0));
        Append(otherAudio, other.Play());
        Append(referenceAudio, reference.Play());
    }
    EXPECT_TRUE(otherAudio == referenceAudio);
    // One fault per block of the member that faulted, none of the others.
    const std::string log = ReadFileText(logPath);
    EXPECT_EQ(CountOf(log, "EXCEPTION (ShareCommand 04000000)"), 8) << log;
    EXPECT_EQ(CountOf(log, "EXCEPTION"), 8) << log;
    // Switched off again, the member that faulted passes its input once more.
    faulting.Host->SetParam(0, 0.0f);
    std::vector<float> recovered = faulting.Play();
    EXPECT_EQ(recovered[5], TestSine((faulting.Block - 1) * kFrames + 5, 0));
    EXPECT_TRUE(faulting.Host->Connection().Connected());
}

TEST(BridgeGroup, AProcessCrashEndsEveryMemberAndTheirRestartMakesOneNewGroup) {
    const std::string group = GroupName("crash");
    std::vector<std::unique_ptr<TPlayer>> members;
    std::vector<std::vector<uint8_t>> states;
    for (const char* name : {"sidecar_programs", "sidecar_gain_delay", "sidecar_programs"}) {
        members.push_back(std::make_unique<TPlayer>(Options(group), Vst2PluginToLoad(name), false));
        members.back()->Host->SetParam(0, 0.25f);
        members.back()->Play();
        states.push_back(members.back()->Host->SaveState());
    }
    const DWORD first = members[0]->ProcessId();
    // The process ends as a crash ends it.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 0xC0000005);
    ASSERT_EQ(WaitForSingleObject(process, 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(process);
    for (auto& member : members) {
        try {
            member->Play();
            ADD_FAILURE() << "a block through a crashed group succeeded";
        } catch (const TBridgeError& e) {
            EXPECT_NE(std::string(e.what()).find("The bridge ended (exit code 0xC0000005)"),
                      std::string::npos)
                << e.what();
        }
    }
    // Each member restarts with its last state, all in one new process.
    std::vector<std::unique_ptr<TPlayer>> restarted;
    const char* names[] = {"sidecar_programs", "sidecar_gain_delay", "sidecar_programs"};
    for (size_t i = 0; i < members.size(); ++i) {
        restarted.push_back(std::make_unique<TPlayer>(Options(group), Vst2PluginToLoad(names[i]), false));
        EXPECT_TRUE(
            restarted[i]->Host->LoadState(states[i], kStatePlugin, TBridgeHost::TStateSource::OwnSave));
        EXPECT_EQ(restarted[i]->Host->SaveState(), states[i]);
        EXPECT_EQ(restarted[i]->ProcessId(), restarted[0]->ProcessId());
    }
    EXPECT_NE(restarted[0]->ProcessId(), first);
    EXPECT_FALSE(restarted[0]->Host->Connection().JoinedGroup());
}

TEST(BridgeGroup, HostsAskingForOneGroupAtOnceEndInOneProcess) {
    constexpr int kHosts = 6;
    const std::string group = GroupName("race");
    std::vector<std::unique_ptr<TBridgeHost>> hosts(kHosts);
    std::vector<std::string> errors(kHosts);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kHosts; ++i)
        threads.emplace_back([&, i] {
            hosts[size_t(i)] = std::make_unique<TBridgeHost>(Options(group));
            // All start together: none may see another's bridge before asking.
            ++ready;
            while (ready < kHosts)
                Sleep(0);
            try {
                hosts[size_t(i)]->Start();
                hosts[size_t(i)]->Load(Vst2PluginToLoad("sidecar_gain_delay"));
            } catch (const std::exception& e) {
                errors[size_t(i)] = e.what();
            }
        });
    for (auto& thread : threads)
        thread.join();
    int started = 0;
    for (int i = 0; i < kHosts; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(errors[size_t(i)], "");
        EXPECT_EQ(hosts[size_t(i)]->Connection().Bridge().Id(), hosts[0]->Connection().Bridge().Id());
        started += hosts[size_t(i)]->Connection().JoinedGroup() ? 0 : 1;
    }
    EXPECT_EQ(started, 1);

    // Another host process asking for the group now joins that same process.
    THostRun run =
        RunSidecarHost({"info", "--verbose", "--group", group, Vst2PluginPath("sidecar_gain_delay")});
    EXPECT_EQ(run.ExitCode, 0u) << run.Err;
    const std::string pid =
        FormatText("(pid %lu) connected", (unsigned long)hosts[0]->Connection().Bridge().Id());
    EXPECT_NE(run.Err.find(pid), std::string::npos) << run.Err;
    EXPECT_NE(run.Out.find("Sidecar Gain Delay"), std::string::npos) << run.Out;
}

TEST(BridgeGroup, AMemberLeavesAndAnotherJoinsWhileTheOthersPlay) {
    const std::string group = GroupName("churn");
    TPlayer steady(Options(group), Vst2PluginToLoad("sidecar_programs"), false);
    TPlayer reference(Options(""), Vst2PluginToLoad("sidecar_programs"), false);
    auto leaving = std::make_unique<TPlayer>(Options(group), Vst2PluginToLoad("sidecar_gain_delay"), false);
    std::unique_ptr<TPlayer> joining;
    std::vector<float> steadyAudio, referenceAudio;
    std::atomic<bool> playing{true};
    std::atomic<int> blocks{0};
    std::string playError;
    // The steady member plays on its own thread throughout.
    std::thread player([&] {
        try {
            while (playing || blocks < 64) {
                Append(steadyAudio, steady.Play());
                Append(referenceAudio, reference.Play());
                ++blocks;
            }
        } catch (const std::exception& e) {
            playError = e.what();
        }
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        leaving->Play();
        leaving->Host->Deactivate();
        leaving->Host->Close();
        joining = std::make_unique<TPlayer>(Options(group), Vst2PluginToLoad("sidecar_gain_delay"), false);
        EXPECT_TRUE(joining->Host->Connection().JoinedGroup());
        EXPECT_EQ(joining->ProcessId(), steady.ProcessId());
        // gain/delay: 2 x parameter 0 x in[n - 8]; the first block after the load is its latency.
        joining->Host->SetParam(0, 0.5f);
        joining->Play();
        std::vector<float> sounding = joining->Play();
        for (int32_t f = 0; f < kFrames; ++f)
            ASSERT_EQ(sounding[size_t(f)], TestSine(kFrames + f - 8, 0));
        leaving = std::move(joining);
    }
    playing = false;
    player.join();
    EXPECT_EQ(playError, "");
    EXPECT_GE(blocks.load(), 64);
    EXPECT_TRUE(steadyAudio == referenceAudio)
        << "the steady member's audio changed while others came and went";
}

TEST(BridgeGroup, TheOneTimerGivesEveryMemberItsIdleCalls) {
    constexpr int kMembersCount = 4;
    const std::string group = GroupName("idle");
    std::vector<std::unique_ptr<TPlayer>> members;
    for (int i = 0; i < kMembersCount; ++i)
        members.push_back(
            std::make_unique<TPlayer>(Options(group), Vst2PluginToLoad("sidecar_idle_counter"), false));
    // The counter's output is how often its own instance was idled; the timer runs every 50 ms.
    std::vector<float> counts(kMembersCount, 0.0f);
    const DWORD start = GetTickCount();
    for (;;) {
        bool all = true;
        for (int i = 0; i < kMembersCount; ++i) {
            counts[size_t(i)] = members[size_t(i)]->Play()[0];
            all = all && counts[size_t(i)] >= 10.0f;
        }
        if (all || GetTickCount() - start > 60000) break;
        Sleep(50);
    }
    for (int i = 0; i < kMembersCount; ++i)
        EXPECT_GE(counts[size_t(i)], 10.0f) << "member " << i << " got too few idle calls";
}

TEST(BridgeGroup, RenderThroughAChainInOneGroupEqualsTheChainInBridgesOfTheirOwn) {
    const std::string gainDelay = Vst2PluginPath("sidecar_gain_delay");
    const std::string chain = gainDelay + "," + gainDelay;
    std::vector<TWavAudio> results;
    for (bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "in one group" : "each in a bridge of its own");
        std::string out = UniqueTempPath("chain.wav");
        std::vector<std::string> arguments = {"render", "--chain",   chain,  "--out",   out,   "--tone",
                                              "1000",   "--seconds", "0.05", "--block", "100", "--verbose"};
        if (grouped) arguments.insert(arguments.end(), {"--group", GroupName("chain")});
        THostRun run = RunSidecarHost(arguments);
        ASSERT_EQ(run.ExitCode, 0u) << run.Err;
        // Both stages' bridges, by process id: one process in a group, two without.
        std::set<std::string> pids;
        for (size_t at = run.Err.find("(pid "); at != std::string::npos; at = run.Err.find("(pid ", at + 1))
            pids.insert(run.Err.substr(at, run.Err.find(')', at) - at));
        EXPECT_EQ(pids.size(), grouped ? 1u : 2u) << run.Err;
        results.push_back(ReadWavFile(out));
        DeleteFileA(out.c_str());
    }
    const TWavAudio& audio = results[1];
    ASSERT_EQ(audio.Channels, 2);
    ASSERT_EQ(audio.Frames(), 2205u);
    EXPECT_TRUE(results[0].Samples == audio.Samples);
    // render's tone at -12 dB through two gain/delay effects: gain 0.5 and 8 frames late, twice.
    const double amplitude = std::pow(10.0, -12.0 / 20.0), pi = 3.14159265358979323846;
    int mismatches = 0;
    for (size_t f = 0; f < audio.Frames(); ++f) {
        float input = f < 16 ? 0.0f : float(amplitude * std::sin(2 * pi * 1000.0 * double(f - 16) / 44100));
        for (size_t c = 0; c < 2; ++c)
            if (float(audio.Samples[2 * f + c]) != 0.5f * (0.5f * input) && ++mismatches < 5)
                ADD_FAILURE() << "frame " << f << " channel " << c << ": " << audio.Samples[2 * f + c];
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(BridgeGroup, WrongGroupsAndChainsAreUsageErrors) {
    const std::string plugin = Vst2PluginPath("sidecar_gain_delay");
    const std::string out = UniqueTempPath("never.wav");
    struct Case {
        std::vector<std::string> Arguments;
        const char* Says;
    } cases[] = {
        {{"info", plugin, "--group", "a b"}, "--group needs a name"},
        {{"info", plugin, "--group", std::string(65, 'g')}, "--group needs a name"},
        {{"render", "--chain", plugin + ",," + plugin, "--out", out}, "--chain has an empty entry"},
        {{"render", plugin, "--chain", plugin, "--out", out}, "either as PLUGIN or with --chain"},
        {{"scan", plugin, "--group", "g"}, "scan loads each plug-in in a bridge of its own"},
        {{"wrap", plugin, "--out", out, "--group", "x\\y", "--no-check"}, "--group needs a name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Says);
        THostRun run = RunSidecarHost(c.Arguments);
        EXPECT_EQ(run.ExitCode, 2u) << run.Err;
        EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    }
}

TEST(BridgeGroup, AMemberWhoseHostIsKilledLeavesAndTheOthersPlayOn) {
    const std::string group = GroupName("killed");
    const std::string logPath = UniqueTempPath("group-killed.log");
    TBridgeOptions first = Options(group);
    first.Environment = {{"SIDECAR_BRIDGE_LOG", logPath}};
    TPlayer steady(first, Vst2PluginToLoad("sidecar_gain_delay"), false);
    steady.Host->SetParam(0, 0.5f);
    // Another host process shows a plug-in's editor from the same group until it is ended.
    TChildProcess other;
    other.Start(FindCompanionProgram("sidecar-host.exe"),
                "editor " + QuoteArgument(Vst2PluginPath("sidecar_editor")) + " --group " + group);
    auto logHas = [&](const char* text) {
        for (int i = 0; i < 600; ++i) {
            if (ReadFileText(logPath).find(text) != std::string::npos) return true;
            Sleep(50);
        }
        return false;
    };
    ASSERT_TRUE(logHas("a plug-in joined (2 members)")) << ReadFileText(logPath);
    other.Kill();
    // The bridge's watchdog sees that host end and closes its member only.
    EXPECT_TRUE(logHas("The host process ended")) << ReadFileText(logPath);
    EXPECT_TRUE(logHas("a plug-in left (1 members)")) << ReadFileText(logPath);
    for (int b = 0; b < 4; ++b) {
        std::vector<float> block = steady.Play();
        for (int32_t f = 8; f < kFrames; ++f)
            ASSERT_EQ(block[size_t(f)], TestSine((steady.Block - 1) * kFrames + f - 8, 0));
    }
    EXPECT_TRUE(steady.Host->Connection().Bridge().Running());
}

TEST(BridgeGroup, WrapAndSyncWriteTheGroupIntoTheSideFileAndSyncFollowsAChangeOfIt) {
    const std::string plugin = Vst2PluginPath("sidecar_gain_delay");
    const std::string group = GroupName("wrapped");
    struct Case {
        const char* Name;
        std::vector<std::string> Arguments; // --out and the group follow
    } cases[] = {
        {"wrap", {"wrap", plugin, "--no-check"}},
        {"sync", {"sync", plugin, "--no-progress", "--cache", UniqueTempPath("cache.json")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = UniqueTempPath(std::string(c.Name) + "-out");
        const std::string side = out + "\\sidecar_gain_delay_x64.sidecar";
        for (const std::string& wanted : {group, std::string()}) {
            std::vector<std::string> arguments = c.Arguments;
            arguments.insert(arguments.end(), {"--out", out});
            if (!wanted.empty()) arguments.insert(arguments.end(), {"--group", wanted});
            THostRun run = RunSidecarHost(arguments);
            ASSERT_EQ(run.ExitCode, 0u) << run.Err;
            const std::string text = ReadFileText(side);
            if (wanted.empty())
                EXPECT_EQ(text.find("group="), std::string::npos) << text;
            else
                EXPECT_NE(text.find("\ngroup=" + wanted + "\n"), std::string::npos) << text;
        }
    }
}
