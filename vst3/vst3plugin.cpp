// TVST3Plugin: creation, loading the module, choosing the class, creating and connecting the
// plug-in's parts, the host query, and the release and unload order.
#include "vst3/vst3plugin.h"

#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstring>

#include "util/fpu.h"
#include "util/textformat.h"
#include "vst3/callobject.h"

namespace sidecar::vst3 {

namespace {
// A fixed-size text from the plug-in, read up to its field's end.
std::string FieldText(const char* field, size_t size, size_t maxChars) {
    std::string text = ReadField(field, size);
    if (text.size() > maxChars) text.resize(maxChars);
    return text;
}

TClassId ClassIdOf(const char* cid) {
    TClassId id;
    std::memcpy(id.data(), cid, id.size());
    return id;
}

bool IsZero(const TClassId& id) {
    return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}
} // namespace

// --- Creation --------------------------------------------------------------------------------

TVST3Plugin::TVST3Plugin(TAudioPluginHostIf* host, const PluginLoadId& id, const PluginLoadSettings& settings)
    : TBaseAudioPlugin(host, id, settings) {
    InputBusBuffers.reserve(kMaxPins);
    OutputBusBuffers.reserve(kMaxPins);
    HostContext = new TVST3HostInstance(this);
    ComponentHandler = new TVST3ComponentHandler(this);
    UnitHandler = new TVST3UnitHandler(this);
    CommandHandler = new TPresonusHostCommandHandler(this);
    InputChanges = new TVST3ParameterChanges();
    ProcessChanges = new TVST3ParameterChanges();
    OutputChanges = new TVST3ParameterChanges();
    InputEvents = new TVST3EventList();
    OutputEvents = new TVST3EventList();
    StartTime = timeGetTime();
    try {
        Loaded = LoadPlugin(id, settings);
    } catch (const std::exception& e) {
        LogLine(std::string("TVST3Plugin.LoadPlugin failed: ") + e.what(), 0);
        Loaded = false;
    }
    UpdatePluginInfo();
}

TVST3Plugin::~TVST3Plugin() {
    try {
        ReleasePlugin(true);
    } catch (...) {
    }
    // Objects the plug-in still holds stay alive until it lets go, but no longer reach us.
    HostContext->Detach();
    ComponentHandler->Detach();
    UnitHandler->Detach();
    CommandHandler->Detach();
    HostContext->release();
    ComponentHandler->release();
    UnitHandler->release();
    CommandHandler->release();
    InputChanges->release();
    ProcessChanges->release();
    OutputChanges->release();
    InputEvents->release();
    OutputEvents->release();
    if (ComponentStateStream) ComponentStateStream->release();
    if (ControllerStateStream) ControllerStateStream->release();
}

bool TVST3Plugin::LoadPlugin(const PluginLoadId& id, const PluginLoadSettings& settings) {
    LogLine("TVST3Plugin.LoadPlugin", +1);
    (void)id; // the base class keeps the record, with its texts cut to their fields
    SampleRate = settings.SampleRate;
    BlockSize = settings.BlockSize;

    ModuleHandle = LoadLibraryA(LoadId().FileName.c_str());
    if (!ModuleHandle) return false;

    if (auto init = ProcOf<InitModuleProc>(ModuleHandle, "InitDll")) {
        bool accepted = false;
        try {
            accepted = Call([init] { return init(); });
        } catch (const std::exception& e) {
            // A refusal is silent; a fault is not.
            LogLine(std::string("EXCEPTION (InitDll): ") + e.what(), 0);
            accepted = false;
        }
        if (!accepted) {
            UnloadModule(false);
            return false;
        }
    }

    IPluginFactory* factory = nullptr;
    try {
        ResetFpuState();
        CallObject = CreateCallObject(ModuleHandle);
        if (CallObject) {
            IVST3CallObject* calls = CallObject;
            Call([calls, &factory] { calls->GetFactory(&factory); });
        }
    } catch (const std::exception& e) {
        LogLine(std::string("EXCEPTION (GetPluginFactory): ") + e.what(), 0);
        factory = nullptr;
    }
    if (!factory) {
        ReleasePlugin(false);
        return false;
    }

    ResetFpuState();
    TPartsResult result = TPartsResult::Failed;
    try {
        ShellPlugins.Clear();
        IsShell = false;
        TPluginList classes = EnumerateClasses(factory, LoadId().FileName);
        if (IsZero(LoadId().ClassId) && classes.size() == 1) {
            SettleLoadedClass(classes[0].ClassIds[0], classes[0].Kind);
            DisplayName = classes[0].Name;
        } else if (IsZero(LoadId().ClassId) && classes.size() > 1) {
            for (const TPluginID& entry : classes)
                ShellPlugins.Add(entry.Name, entry.Kind, entry.ClassIds[0], 0);
            IsShell = true;
            Release(factory);
            ReleasePlugin(false);
            return true;
        } else if (!IsZero(LoadId().ClassId)) {
            for (const TPluginID& entry : classes)
                if (entry.ClassIds[0] == LoadId().ClassId) {
                    DisplayName = entry.Name;
                    SettleLoadedClass(entry.ClassIds[0], entry.Kind);
                    break;
                }
        }
        result = CreateParts(factory, LoadId().ClassId);
    } catch (const std::exception& e) {
        LogLine(std::string("EXCEPTION during load: ") + e.what(), 0);
        result = TPartsResult::Failed;
    }
    // The factory goes before the module can be unloaded.
    try {
        Release(factory);
    } catch (const std::exception&) {
    }
    if (result != TPartsResult::Created) {
        ReleasePlugin(result == TPartsResult::FailedAfterInitialize);
        return false;
    }
    SetupProcessing();
    LogLine("Finished (TVST3Plugin.LoadPlugin)", -1);
    return true;
}

// Steps after the class choice; the factory stays the caller's, and so does the release on failure.
TVST3Plugin::TPartsResult TVST3Plugin::CreateParts(IPluginFactory* factory, const TClassId& classId) {
    Vendor.clear();
    VendorUrl.clear();
    VendorEmail.clear();
    PFactoryInfo factoryInfo{};
    if (Call([factory, &factoryInfo] { return factory->getFactoryInfo(&factoryInfo); }) == kResultOk) {
        Vendor = FieldText(factoryInfo.vendor, sizeof factoryInfo.vendor, 63);
        VendorUrl = FieldText(factoryInfo.url, sizeof factoryInfo.url, 255);
        VendorEmail = FieldText(factoryInfo.email, sizeof factoryInfo.email, 127);
    }

    SubCategories.clear();
    SdkVersion.clear();
    if (auto* factory2 = Query<IPluginFactory2>(factory, IID_IPluginFactory2)) {
        int32_t count = Call([factory] { return factory->countClasses(); });
        for (int32_t i = 0; i < count; ++i) {
            PClassInfo info{};
            if (Call([factory, i, &info] { return factory->getClassInfo(i, &info); }) != kResultOk) continue;
            if (ClassIdOf(info.cid) != classId) continue;
            PClassInfo2 info2{};
            if (Call([factory2, i, &info2] { return factory2->getClassInfo2(i, &info2); }) == kResultOk) {
                SubCategories = FieldText(info2.subCategories, sizeof info2.subCategories, 127);
                SdkVersion = FieldText(info2.sdkVersion, sizeof info2.sdkVersion, 63);
            }
        }
        Release(factory2);
    }

    ResetFpuState();
    TUID cid;
    std::memcpy(cid, classId.data(), sizeof cid);
    void* obj = nullptr;
    tresult created =
        Call([factory, &cid, &obj] { return factory->createInstance(cid, IID_IComponent.Bytes, &obj); });
    if (created != kResultOk || !obj) return TPartsResult::Failed;
    Component = static_cast<IComponent*>(obj);

    LogLine("Calling Initialize", +1);
    IComponent* component = Component;
    FUnknown* context = HostContext;
    if (Call([component, context] { return component->initialize(context); }) != kResultOk)
        return TPartsResult::Failed;
    LogLine("Finished (calling Initialize)", -1);
    ResetFpuState();

    SingleComponent = true;
    Controller = Query<IEditController>(Component, IID_IEditController);
    if (!Controller) {
        SingleComponent = false;
        TUID controllerId{};
        Call([component, &controllerId] { return component->getControllerClassId(controllerId); });
        if (!IsZero(ClassIdOf(controllerId))) {
            void* made = nullptr;
            tresult r = Call([factory, &controllerId, &made] {
                return factory->createInstance(controllerId, IID_IEditController.Bytes, &made);
            });
            if (r == kResultOk && made) Controller = static_cast<IEditController*>(made);
        }
    }

    if (Controller) {
        IEditController* controller = Controller;
        tresult r = Call([controller, context] { return controller->initialize(context); });
        if (r != kResultOk && r != kResultFalse && !SingleComponent) {
            Release(Controller);
            return TPartsResult::FailedAfterInitialize;
        }
    }

    ResetFpuState();
    Processor = Query<IAudioProcessor>(Component, IID_IAudioProcessor);
    if (!Processor) return TPartsResult::FailedAfterInitialize;
    ResetFpuState();

    if (Controller) {
        IEditController* controller = Controller;
        IComponentHandler* handler = ComponentHandler;
        Call([controller, handler] { return controller->setComponentHandler(handler); });
        if (!SingleComponent) {
            // The controller learns the component's state. A plug-in that faults here can still
            // play: the fault is logged and the load goes on without the controller in step.
            auto* stream = new TVST3BStream();
            try {
                stream->Empty();
                Call([component, stream] { return component->getState(stream); });
                stream->Stream().SetPosition(0);
                Call([controller, stream] { return controller->setComponentState(stream); });
            } catch (const std::exception& e) {
                LogLine(std::string("EXCEPTION (component state to controller): ") + e.what(), 0);
            }
            stream->release();
        }
        auto* editor = new TVST3Editor(this);
        if (editor->EditorAvailable)
            AddEditor(editor);
        else
            delete editor;
    }

    ResetFpuState();
    ConnectParts();
    ResetFpuState();
    return TPartsResult::Created;
}

TPluginList TVST3Plugin::EnumerateClasses(IPluginFactory* factory, const std::string& modulePath) {
    TPluginList classes;
    auto* factory2 = Query<IPluginFactory2>(factory, IID_IPluginFactory2);
    PFactoryInfo factoryInfo{};
    Call([factory, &factoryInfo] { return factory->getFactoryInfo(&factoryInfo); });
    int32_t count = Call([factory] { return factory->countClasses(); });
    for (int32_t i = 0; i < count; ++i) {
        PClassInfo info{};
        if (Call([factory, i, &info] { return factory->getClassInfo(i, &info); }) != kResultOk) continue;
        if (FieldText(info.category, 32, 31) != kVstAudioEffectClass) continue;
        TPluginID entry;
        entry.Name = FieldText(info.name, sizeof info.name, 63);
        entry.ModulePath = modulePath;
        entry.ClassIds.push_back(ClassIdOf(info.cid));
        entry.Kind = kTypeVst3;
        PClassInfo2 info2{};
        if (factory2 &&
            Call([factory2, i, &info2] { return factory2->getClassInfo2(i, &info2); }) == kResultOk &&
            FieldText(info2.category, 32, 31) == kVstAudioEffectClass) {
            if (Lower(FieldText(info2.subCategories, sizeof info2.subCategories, 127)).find("instrument") !=
                std::string::npos)
                entry.Kind = kTypeVst3Alt;
        }
        classes.push_back(entry);
    }
    Release(factory2);
    return classes;
}

void TVST3Plugin::ConnectParts() {
    Release(UnitInfo);
    Release(MidiMapping);
    Release(ComponentConnection);
    Release(ControllerConnection);
    Release(ProgramListData);
    ComponentConnection = Query<IConnectionPoint>(Component, IID_IConnectionPoint);
    ProgramListData = Query<IProgramListData>(Component, IID_IProgramListData);
    if (Controller) {
        UnitInfo = Query<IUnitInfo>(Controller, IID_IUnitInfo);
        MidiMapping = Query<IMidiMapping>(Controller, IID_IMidiMapping);
        ControllerConnection = Query<IConnectionPoint>(Controller, IID_IConnectionPoint);
    }
    LogLine("Connect two", +1);
    if (ComponentConnection && ControllerConnection && !SingleComponent) {
        LogLine("1", 0);
        IConnectionPoint* component = ComponentConnection;
        IConnectionPoint* controller = ControllerConnection;
        if (Call([component, controller] { return component->connect(controller); }) == kResultOk) {
            LogLine("2", 0);
            Call([component, controller] { return controller->connect(component); });
            LogLine("3", 0);
        }
    }
    LogLine("Finished connect two", -1);
}

// --- Release ---------------------------------------------------------------------------------

void TVST3Plugin::ReleasePlugin(bool terminate) {
    for (TBaseAudioPluginEditor* editor : Editors()) {
        if (auto* own = dynamic_cast<TVST3Editor*>(editor))
            own->DetachView(); // closes it first
        else
            editor->Close();
    }
    Release(UnitInfo);
    Release(MidiMapping);
    Release(ComponentConnection);
    Release(ControllerConnection);
    Release(ProgramListData);
    if (terminate && Controller && !SingleComponent) {
        IEditController* controller = Controller;
        Call([controller] { return controller->terminate(); });
    }
    Release(Controller);
    Release(Processor);
    if (terminate && Component) {
        IComponent* component = Component;
        Call([component] { return component->terminate(); });
    }
    Release(Component);
    if (CallObject) {
        IVST3CallObject* calls = CallObject;
        CallObject = nullptr;
        Call([calls] { calls->Free(); });
        UnloadDummyLibrary();
    }
    UnloadModule(true);
}

void TVST3Plugin::UnloadModule(bool callExit) {
    if (!ModuleHandle) return;
    HMODULE module = ModuleHandle;
    ModuleHandle = nullptr;
    if (Faulted()) {
        HostLog("The plug-in faulted: its module stays loaded", TLogLine::Notice, 0);
        return;
    }
    if (callExit) {
        if (auto exit = ProcOf<ExitModuleProc>(module, "ExitDll")) {
            try {
                Call([exit] { return exit(); });
            } catch (const std::exception&) {
            }
        }
    }
    FreeLibrary(module);
}

bool TVST3Plugin::IsSamePlugin(const PluginLoadId& id) {
    return id.ClassId == LoadId().ClassId;
}

// --- What the host objects ask ---------------------------------------------------------------

tresult TVST3Plugin::QueryHostInterface(const TUID iid, void** obj) {
    *obj = nullptr;
    LogLine("TVST3Plugin.QueryInterface", +1);
    FUnknown* answer = nullptr;
    if (SameIid(iid, IID_IHostApplication)) {
        LogLine("IHostApplication", 0);
        answer = HostContext;
    } else if (SameIid(iid, IID_IComponentHandler)) {
        LogLine("IComponentHandler", 0);
        answer = ComponentHandler;
    } else if (SameIid(iid, IID_IUnitHandler)) {
        LogLine("IUnitHandler", 0);
        answer = UnitHandler;
    } else if (SameIid(iid, IID_IHostCommandHandler)) {
        LogLine("IHostCommandHandler", 0);
        answer = CommandHandler;
    }
    tresult result = kResultFalse;
    if (answer) {
        answer->addRef();
        *obj = answer;
        result = kResultOk;
    }
    LogLine("Finished (TVST3Plugin.QueryInterface)", -1);
    return result;
}

void TVST3Plugin::PerformEdit(ParamID id, ParamValue value) {
    int index = ParamIndexOf(id);
    if (index >= 0 && HostAutomationAllowed(index)) AutomateParam(index, float(value));
    ApplyParamChange(id, index, false, true, value, 0);
}

void TVST3Plugin::RestartComponent(int32_t flags) {
    if (flags & kIoChanged) {
        UpdatePluginInfo();
        HostIOChanged();
    }
    if (flags & kParamValuesChanged) HostNotifyChanged(kChangedParams, TChangeSource::Plugin);
    if (flags & kLatencyChanged) {
        if (IAudioProcessor* processor = Processor)
            Latency = int(Call([processor] { return processor->getLatencySamples(); }));
        HostLatencyChanged();
    }
    if (flags & kParamTitlesChanged) HostNotifyChanged(kChangedParams, TChangeSource::Plugin);
}

} // namespace sidecar::vst3
