// Plug-in threads that call the host at awkward moments (bin/plugins/sidecar_races.dll): while
// another thread describes the plug-in, in the middle of a block, and after the plug-in's
// instance is gone.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <vector>

#include "tests/unit/vst2_recorder_fixture.h"

namespace sidecar::vst2::test {
namespace {

std::string RacesPath() {
    return ExeFolder() + "plugins\\sidecar_races.dll";
}

class Vst2Races : public Vst2RecorderTest {
protected:
    void SetUp() override {
        Vst2RecorderTest::SetUp();
        // Our own reference keeps the module and its exports after the wrapper unloads it.
        module_ = LoadLibraryA(RacesPath().c_str());
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override {
        Vst2RecorderTest::TearDown();
        SetEnvironmentVariableA("SIDECAR_RACES", nullptr);
        if (module_) FreeLibrary(module_);
    }

    TVSTPlugin& LoadRaces(const char* mode) {
        SetEnvironmentVariableA("SIDECAR_RACES", mode);
        return Load(0, 0, RacesPath());
    }

    template <typename F> F Export(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

    size_t HostCallCount(const std::string& call) const {
        TLines calls = HostCalls();
        return size_t(std::count(calls.begin(), calls.end(), call));
    }

    HMODULE module_ = nullptr;
};

// A plug-in thread reports new pins while the plug-in's own lock is held by a call on the main
// thread that reports them too: the description must not hold a lock of ours while it asks the
// plug-in, or the two wait on each other until the plug-in gives up.
TEST_F(Vst2Races, DescriptionsFromTwoThreadsDoNotWaitOnEachOther) {
    TVSTPlugin& plugin = LoadRaces("describe");
    size_t before = HostCallCount("IOChanged");
    plugin.SetProgram(1);
    EXPECT_EQ(Export<LONG (*)()>("RacesLockTimeouts")(), 0) << "the plug-in waited for its lock in vain";
    EXPECT_EQ(HostCallCount("IOChanged"), before + 2);
    std::vector<PinInfo> inputs, outputs;
    plugin.CopyPinTables(inputs, outputs);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_STREQ(outputs[0].Name, "Pin 0 / Pin 1");
}

// Pins that change while a block is being processed change for the next block, not this one.
TEST_F(Vst2Races, PinsReportedDuringABlockApplyFromTheNextBlock) {
    TVSTPlugin& plugin = LoadRaces("grow_in_process");
    std::vector<float> in(2 * 32, 0.25f), out(4 * 32, 0.0f);
    float* inputs[2] = {in.data(), in.data() + 32};
    float* outputs[4] = {out.data(), out.data() + 32, out.data() + 64, out.data() + 96};

    plugin.BeginBlock();
    ASSERT_EQ(plugin.BlockOutputPins().size(), 1u);
    plugin.Process(inputs, outputs, 32);
    EXPECT_EQ(plugin.BlockOutputPins().size(), 1u) << "the block's layout changed under it";
    EXPECT_EQ(plugin.OutputCount(), 2) << "the plug-in's report was lost";
    plugin.EndBlock();

    plugin.BeginBlock();
    EXPECT_EQ(plugin.BlockOutputPins().size(), 2u);
    EXPECT_EQ(plugin.BlockOutputStates().size(), 2u);
    plugin.EndBlock();
    EXPECT_EQ(out[0], 0.25f);
}

// A worker of the plug-in that calls after the instance is gone reaches no freed wrapper: it gets
// the answers of a host without a plug-in, and nothing reaches the host.
TEST_F(Vst2Races, CallbacksAfterTheWrapperIsGoneAreAnsweredNeutrally) {
    LoadRaces("");
    Plugin.reset();
    size_t before = Host.Calls.size();

    VstIntPtr answers[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    Export<void (*)(VstIntPtr*)>("RacesCallHostAfterClose")(answers);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(answers[i], 0) << "answer " << i;
    EXPECT_EQ(answers[7], 2400) << "the host's version is still answered";
    EXPECT_EQ(Host.Calls.size(), before) << Host.Calls.back();

    // The next instance of the same module is served as usual.
    TVSTPlugin& again = LoadRaces("");
    EXPECT_TRUE(again.IsLoaded());
    Export<void (*)(VstIntPtr*)>("RacesCallHostAfterClose")(answers);
    EXPECT_EQ(answers[7], 2400);
    EXPECT_EQ(HostCallCount("IOChanged"), 1u);
}

} // namespace
} // namespace sidecar::vst2::test
