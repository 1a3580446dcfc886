// TVST3Plugin's load on our test modules in this process: separate and single-component plug-ins,
// the multi-class shell, entry points, the call object library, set-up and activation, the host
// objects' query and restartComponent, and what is left when the wrapper goes.
#include "tests/unit/vst3_fixture.h"

#include <algorithm>

using namespace sidecar;
using namespace sidecar::vst3;
using namespace sidecar::vst3::test;

namespace {
bool Contains(const TLines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
size_t IndexOf(const TLines& lines, const std::string& line) {
    return size_t(std::find(lines.begin(), lines.end(), line) - lines.begin());
}
} // namespace

TEST_F(Vst3Wrapper, EffectWithSeparateControllerIsCreatedConnectedAndDescribed) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    ASSERT_TRUE(p.IsLoaded());
    EXPECT_FALSE(p.IsShellPlugin());
    EXPECT_FALSE(p.SingleComponent);
    EXPECT_EQ(p.LoadId().PluginType, kTypeVst3);
    EXPECT_TRUE(p.IsEffectPlugin());
    EXPECT_FALSE(p.IsSynthPlugin());
    EXPECT_EQ(p.GetDisplayName(), "Sidecar VST3 Gain");
    EXPECT_EQ(p.GetVendor(), "Sidecar Test Modules");
    EXPECT_EQ(p.GetVendorUrl(), "https://sidecar.invalid/test-modules");
    EXPECT_EQ(p.GetCategory(), "Fx|Dynamics");
    EXPECT_EQ(p.GetVersionText(), "VST 3.7.9");
    EXPECT_EQ(p.GetLatency(), 16);
    EXPECT_TRUE(p.TakesMidi());
    // Two input buses (one a side chain): 0x40; one output bus: no 0x20. 32-bit samples only.
    EXPECT_EQ(p.GetFlags() & 0x40, 0x40);
    EXPECT_EQ(p.GetFlags() & 0x20, 0);
    EXPECT_EQ(p.GetFlags() & 0x3000, 0x1000);
    EXPECT_EQ(p.GetFlags() & 0x11CD8E, 0x11CD8E);
    ASSERT_EQ(p.InputCount(), 2);
    EXPECT_STREQ(p.PinTable(true)[0].Name, "Main In");
    EXPECT_EQ(p.PinTable(true)[0].Channels, 2);
    EXPECT_STREQ(p.PinTable(true)[1].Name, "Side Chain");
    EXPECT_EQ(p.PinTable(true)[1].DefaultActive, 0);
    EXPECT_TRUE(p.PinStates(true)[0].Connected);
    EXPECT_FALSE(p.PinStates(true)[1].Connected);
    ASSERT_EQ(p.OutputCount(), 1);
    EXPECT_EQ(p.EventInputCount(), 0);

    // Initialised once each, the controller got the component's state, both connected, and the
    // message the component made through our host context reached the controller.
    ASSERT_NE(Probe, nullptr);
    EXPECT_EQ(Probe->InitDll, 1);
    EXPECT_EQ(Probe->ComponentInitialize, 1);
    EXPECT_EQ(Probe->ControllerInitialize, 1);
    EXPECT_EQ(Probe->SetComponentState, 1);
    EXPECT_EQ(Probe->Connects, 2);
    EXPECT_GE(Probe->MessagesReceived, 1);
    EXPECT_EQ(Probe->SetupProcessing, 1);
    EXPECT_EQ(Probe->LastMaxBlock, 512);
    EXPECT_EQ(Probe->LastSampleRate, 44100.0);
    EXPECT_TRUE(Contains(Host.Logs, "Connect two|1|1"));
    EXPECT_TRUE(Contains(Host.Logs, "3|1|0"));
    EXPECT_TRUE(Contains(Host.Logs, "Finished (TVST3Plugin.LoadPlugin)|1|-1"));

    Plugin.reset();
    EXPECT_EQ(Probe->ComponentTerminate, 1);
    EXPECT_EQ(Probe->ControllerTerminate, 1);
    EXPECT_EQ(Probe->ExitDll, 1);
    EXPECT_EQ(Probe->ObjectsAlive, 0); // every object of the module was released
}

TEST_F(Vst3Wrapper, SingleComponentInstrumentIsInitialisedTwiceAndTerminatedOnce) {
    TVST3Plugin& p = Load("sidecar_vst3_synth");
    ASSERT_TRUE(p.IsLoaded());
    EXPECT_TRUE(p.SingleComponent);
    EXPECT_EQ(p.LoadId().PluginType, kTypeVst3Alt); // "Instrument|Synth"
    EXPECT_TRUE(p.IsSynthPlugin());
    EXPECT_FALSE(p.IsEffectPlugin());
    EXPECT_EQ(p.InputCount(), 0);
    ASSERT_EQ(p.EventInputCount(), 1);
    EXPECT_STREQ(p.EventBusTable(true)[0].Name, "Events");
    EXPECT_EQ(p.EventBusTable(true)[0].Channels, 16);
    EXPECT_EQ(p.GetParamCount(), 1);
    EXPECT_EQ(p.GetParamDisplay(0), "-2.0");
    EXPECT_EQ(Probe->ComponentInitialize, 2);
    EXPECT_EQ(Probe->SetComponentState, 0);
    EXPECT_EQ(Probe->Connects, 0);
    EXPECT_FALSE(Contains(Host.Logs, "1|1|0"));
    Plugin.reset();
    EXPECT_EQ(Probe->ComponentTerminate, 1);
    EXPECT_EQ(Probe->ObjectsAlive, 0);
}

TEST_F(Vst3Wrapper, ModuleWithTwoAudioClassesIsAShellUntilAClassIsChosen) {
    TVST3Plugin& shell = Load("sidecar_vst3_shell", {}, false);
    ASSERT_TRUE(shell.IsLoaded());
    EXPECT_TRUE(shell.IsShellPlugin());
    EXPECT_EQ(shell.Component, nullptr);
    EXPECT_EQ(GetModuleHandleA(ModulePath("sidecar_vst3_shell").c_str()), nullptr); // unloaded again
    ASSERT_EQ(shell.GetShellPlugins().Count(), 2); // the controller class is not listed
    struct {
        const char* Name;
        int32_t Type;
    } expected[] = {{"Shell Through A", kTypeVst3}, {"Shell Synth B", kTypeVst3Alt}};
    TClassId chosen{};
    for (int i = 0; i < 2; ++i) {
        bool found = false;
        for (int j = 0; j < 2; ++j) {
            const TShellPluginInfo& entry = *shell.GetShellPlugins().Items(j);
            if (entry.Name != expected[i].Name) continue;
            found = true;
            EXPECT_EQ(entry.PluginType, expected[i].Type) << entry.Name;
            if (i == 1) chosen = entry.ClassId;
        }
        EXPECT_TRUE(found) << expected[i].Name;
    }
    shell.Process(nullptr, nullptr, 16); // nothing happens for a shell
    TByteStream state;
    shell.SaveLoadState(state, TBaseAudioPlugin::TStateDirection::Save);
    EXPECT_EQ(state.Size(), 0);

    TVST3Plugin& synth = Load("sidecar_vst3_shell", chosen);
    ASSERT_TRUE(synth.IsLoaded());
    EXPECT_FALSE(synth.IsShellPlugin());
    EXPECT_EQ(synth.GetDisplayName(), "Shell Synth B");
    EXPECT_EQ(synth.LoadId().PluginType, kTypeVst3Alt);
    EXPECT_TRUE(synth.IsSynthPlugin());
    EXPECT_EQ(synth.Controller, nullptr); // none offered: no parameters, no editor
    EXPECT_EQ(synth.GetParamCount(), 0);
    EXPECT_FALSE(synth.OffersEditor());
    PluginLoadId same;
    same.ClassId = chosen;
    EXPECT_TRUE(synth.IsSamePlugin(same));
    same.ClassId[0] ^= 1;
    EXPECT_FALSE(synth.IsSamePlugin(same));
}

TEST_F(Vst3Wrapper, EntryPointsDecideWhetherTheModuleLoads) {
    TVST3Plugin& refused = Load("sidecar_vst3_refuse_init");
    EXPECT_FALSE(refused.IsLoaded());
    EXPECT_EQ(refused.ModuleHandle, nullptr);
    EXPECT_EQ(Probe->InitDll, 1);
    EXPECT_EQ(Probe->ExitDll, 0); // a refusing InitDll is not answered with ExitDll
    EXPECT_EQ(Probe->ComponentInitialize, 0);

    // The instrument exports neither.
    EXPECT_TRUE(Load("sidecar_vst3_synth").IsLoaded());
    // Not a module at all, and no file.
    PluginLoadId id;
    id.FileName = ExeFolder() + "plugins\\recorder.dll";
    EXPECT_FALSE(TVST3Plugin(&Host, id, Settings).IsLoaded());
    id.FileName = ExeFolder() + "plugins\\missing.vst3";
    EXPECT_FALSE(TVST3Plugin(&Host, id, Settings).IsLoaded());
}

TEST_F(Vst3Wrapper, CallObjectComesFromTheLibraryBesideTheBridgeOrIsBuiltIn) {
    DummyFactoryPath.clear();
    EXPECT_TRUE(Load("sidecar_vst3_gain").IsLoaded());
    EXPECT_FALSE(DummyLibraryLoaded());

    DummyFactoryPath = ExeFolder() + "dummyfactory32.dll";
    EXPECT_TRUE(Load("sidecar_vst3_gain").IsLoaded());
    EXPECT_TRUE(DummyLibraryLoaded());
    Plugin.reset();
    EXPECT_FALSE(DummyLibraryLoaded()); // unloaded with the plug-in
    EXPECT_TRUE(Load("sidecar_vst3_gain").IsLoaded());
    EXPECT_TRUE(DummyLibraryLoaded()); // and loaded again for the next one

    // A library without the export: no call object, so no factory.
    DummyFactoryPath = ModulePath("sidecar_vst3_synth");
    EXPECT_FALSE(Load("sidecar_vst3_gain").IsLoaded());
    EXPECT_FALSE(DummyLibraryLoaded());
}

TEST_F(Vst3Wrapper, FailedSetupIsReportedAndTheLoadStillSucceeds) {
    TVST3Plugin& p = Load("sidecar_vst3_setup_fails");
    EXPECT_TRUE(p.IsLoaded());
    EXPECT_TRUE(Contains(HostCalls(), "StatusText setup processing failed! 0"));
}

TEST_F(Vst3Wrapper, SettingsWhileActiveDeactivateSetUpAndReactivate) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    p.SetActive(true);
    EXPECT_EQ(Probe->SetActiveOn, 1);
    Host.Logs.clear();
    p.SetBlockSize(256);
    EXPECT_EQ(Probe->LastMaxBlock, 256);
    size_t off = IndexOf(Host.Logs, "SetActive - value=0|1|1");
    size_t on = IndexOf(Host.Logs, "SetActive - value=1|1|1");
    EXPECT_LT(off, on);
    EXPECT_LT(on, Host.Logs.size());
    EXPECT_EQ(Probe->SetActiveOff, 1);
    EXPECT_EQ(Probe->SetActiveOn, 2);
    p.SetProcessFlags(0x10);
    EXPECT_EQ(Probe->LastProcessMode, kOffline);
    p.SetSampleRate(48000);
    EXPECT_EQ(Probe->LastSampleRate, 48000.0);
    p.Reset(); // component only
    EXPECT_EQ(Probe->SetActiveOff, 4);
    p.SetActive(false);
    EXPECT_EQ(Probe->SetActiveOff, 5);
    // Switching a bus reaches the plug-in only when it changes.
    int before = Probe->ActivateBusCalls;
    p.SetPinConnected(true, 1, false);
    EXPECT_EQ(Probe->ActivateBusCalls, before);
    p.SetPinConnected(true, 1, true);
    EXPECT_EQ(Probe->ActivateBusCalls, before + 1);
    p.SetPinConnected(true, 7, true);
    EXPECT_EQ(Probe->ActivateBusCalls, before + 1);
}

TEST_F(Vst3Wrapper, HostObjectsAnswerEachOtherThroughTheWrapper) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    Host.Logs.clear();
    void* obj = nullptr;
    const int32_t before = p.HostContext->RefCount();
    ASSERT_EQ(p.ComponentHandler->queryInterface(IID_IHostApplication.Bytes, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IHostApplication*>(p.HostContext));
    EXPECT_EQ(p.HostContext->RefCount(), before + 1);
    static_cast<FUnknown*>(obj)->release();
    EXPECT_EQ(Host.Logs, (TLines{"TVST3Plugin.QueryInterface|1|1", "IHostApplication|1|0",
                                 "Finished (TVST3Plugin.QueryInterface)|1|-1"}));
    FUnknown* objects[] = {p.HostContext, p.ComponentHandler, p.UnitHandler, p.CommandHandler};
    for (FUnknown* object : objects) {
        obj = reinterpret_cast<void*>(1);
        EXPECT_EQ(object->queryInterface(IID_FUnknown.Bytes, &obj), kResultFalse);
        EXPECT_EQ(obj, nullptr);
        ASSERT_EQ(object->queryInterface(IID_IHostCommandHandler.Bytes, &obj), kResultOk);
        EXPECT_EQ(obj, static_cast<IHostCommandHandler*>(p.CommandHandler));
        static_cast<FUnknown*>(obj)->release();
    }
}

// The wrapper's own latency field, reached the way the wrapper reaches it.
struct TWrapperLatency : TBaseAudioPlugin {
    static constexpr int TBaseAudioPlugin::*kField = &TWrapperLatency::Latency;
};

TEST_F(Vst3Wrapper, RestartComponentHandlesItsFlagsInOrder) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    Host.Calls.clear();
    p.*TWrapperLatency::kField = 0; // what the wrapper knew before the plug-in said otherwise
    EXPECT_EQ(p.ComponentHandler->restartComponent(kLatencyChanged | kParamValuesChanged), kResultOk);
    EXPECT_EQ(p.GetLatency(), 16);
    EXPECT_EQ(HostCalls(), (TLines{"NotifyChanged 2 1", "LatencyChanged"}));
    Host.Calls.clear();
    p.ComponentHandler->restartComponent(kIoChanged | kParamTitlesChanged | kReloadComponent |
                                         kMidiCCAssignmentChanged);
    EXPECT_EQ(HostCalls(), (TLines{"IOChanged", "NotifyChanged 2 1"}));
    EXPECT_EQ(p.InputCount(), 2);
}

TEST_F(Vst3Wrapper, ObjectsThePluginKeepsOutliveTheWrapperWithoutReachingIt) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    IComponentHandler* kept = p.ComponentHandler;
    kept->addRef();
    IHostApplication* context = p.HostContext;
    context->addRef();
    Plugin.reset();
    EXPECT_EQ(kept->performEdit(100, 0.5), kResultOk);
    EXPECT_EQ(kept->restartComponent(kIoChanged), kResultOk);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(kept->queryInterface(IID_IHostApplication.Bytes, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(kept->release(), 0u);
    EXPECT_EQ(context->release(), 0u);
}

TEST_F(Vst3Wrapper, BadDescriptionsStayInsideTheirFieldsAndCounts) {
    TVST3Plugin& p = Load("sidecar_vst3_bad_info");
    ASSERT_TRUE(p.IsLoaded());
    EXPECT_EQ(p.GetDisplayName(), std::string(63, 'N'));
    EXPECT_EQ(p.GetVendor(), std::string(63, 'V'));
    ASSERT_EQ(p.InputCount(), TVST3Plugin::kMaxBuses);
    EXPECT_EQ(p.OutputCount(), TVST3Plugin::kMaxBuses);
    EXPECT_EQ(std::string(p.PinTable(true)[0].Name), std::string(63, 'B'));
    EXPECT_EQ(p.PinTable(true)[0].Channels, TVST3Plugin::kMaxChannelsPerBus);
    EXPECT_EQ(p.PinTable(true)[1].Channels, 0);
    EXPECT_EQ(p.PinTable(true)[2].Channels, 2);
    EXPECT_EQ(p.GetParamCount(), 5000);
    EXPECT_EQ(p.GetParamName(4999), std::string(128, 'T'));
    EXPECT_EQ(p.GetParamLabel(0), std::string(128, 'U'));
    EXPECT_EQ(p.GetParamDisplay(0), std::string(128, 'S'));
    EXPECT_EQ(p.GetProgramCount(), 16384); // the lists claim 2^31 programs each
    EXPECT_EQ(p.GetProgramName(16383), std::string(128, 'P'));
    // The context it released once too often is still ours.
    EXPECT_GE(p.HostContext->RefCount(), 1);
    void* obj = nullptr;
    ASSERT_EQ(p.HostContext->queryInterface(IID_IUnitHandler.Bytes, &obj), kResultOk);
    static_cast<FUnknown*>(obj)->release();
    // A block through 256 buses of which the first claims 512 channels.
    const int channels = 512 + 0 + 2 * 254;
    std::vector<float> buffer(size_t(channels) * 16);
    std::vector<float*> pointers;
    for (int c = 0; c < channels; ++c)
        pointers.push_back(buffer.data() + c * 16);
    p.SetActive(true);
    p.Process(pointers.data(), pointers.data(), 16);
    Plugin.reset();
    EXPECT_EQ(Probe->ObjectsAlive, 0);
}
