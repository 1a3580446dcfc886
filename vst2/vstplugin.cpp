// Creation and destruction of TVSTPlugin: the DLL load, the entry point and the sequence of
// dispatcher calls that opens and describes the plug-in.
#include "vst2/vstplugin.h"

#include <algorithm>
#include <cstring>

#include <mmsystem.h>

#include "plugmodel/baseaudioplugineditor.h"
#include "vst2/vsteditor.h"
#include "util/faultguard.h"
#include "util/fpu.h"
#include "vst2/formats/vst2state.h"
#include "util/textformat.h"

namespace sidecar::vst2 {

std::atomic<TVSTPlugin*> CreatingPlugin{nullptr};

namespace {
// "VSTPluginMain" is asked twice: the order is the one plug-ins have been found with.
const char* const kEntryPointNames[] = {
    "VstPluginMain", "VSTPluginMain", "main",          "maiN",          "maIn",          "maIN",
    "mAin",          "mAiN",          "mAIn",          "mAIN",          "Main",          "MaiN",
    "MaIn",          "MaIN",          "MAin",          "MAiN",          "MAIn",          "MAIN",
    "vstpluginmain", "VSTPluginMain", "VSTPluginmain", "VSTpluginmain", "VSTpluginMain", "vstPluginMain",
    "vstPluginmain", "vstpluginMain"};

constexpr size_t kMaxFolderLength = 260;

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}
} // namespace

TVSTPlugin::TVSTPlugin(TAudioPluginHostIf* host, const PluginLoadId& id, const PluginLoadSettings& settings,
                       int32_t shellId)
    : TBaseAudioPlugin(host, id, settings) {
    Create(shellId);
}

TVSTPlugin::~TVSTPlugin() {
    try {
        Destroy();
    } catch (...) {
    }
}

VstPluginMainProc TVSTPlugin::FindEntryPoint(HMODULE module) {
    if (!module) return nullptr;
    for (const char* name : kEntryPointNames)
        if (FARPROC proc = GetProcAddress(module, name))
            return reinterpret_cast<VstPluginMainProc>(reinterpret_cast<void*>(proc));
    return nullptr;
}

void TVSTPlugin::Create(int32_t shellId) {
    HostLogLine(FormatText("TVSTPlug.Create - id=%d", shellId), +1);
    TBaseAudioPlugin::SetOption(kOptionCycle, true);
    StartTime = timeGetTime();
    CreatingPlugin = this;
    Loading = true;

    // Steps up to the plug-in's first program; false when the load was given up early.
    auto openPlugin = [&]() -> bool {
        HostLogLine("loading dll", 0);
        HostLogLine(FormatText("  filename=%s", LoadId().FileName.c_str()), 0);
        if (!LoadModule()) {
            HostLogLine("Failed to load plugin dll (handle=0)", 0);
            return false;
        }
        HostLogLine("dll loaded", 0);
        VstPluginMainProc entry = FindEntryPoint(ModuleHandle);
        if (!entry) {
            HostLogLine("Finished (failed to find import function)", -1);
            UnloadModule();
            return false;
        }
        HostLogLine("found main function", 0);
        CopyToField(DllFolder, sizeof DllFolder, FolderOf(LoadId().FileName).substr(0, kMaxFolderLength));
        HostLogLine(std::string("dll path: ") + DllFolder, 0);

        // While the entry point runs, audioMasterCurrentId tells a shell which sub-plug-in to make.
        UniqueId = 0;
        bool shellIdGiven = (LoadId().LoadFlags & kLoadShellSubPlugin) != 0;
        if (shellIdGiven) UniqueId = shellId;

        HostLogLine("Call main", +1);
        ResetFpuState();
        AEffect* effect = nullptr;
        try {
            effect = GuardedCall([entry] { return entry(&TVSTPlugin::HostCallback); });
            // A record we cannot even read counts as no record.
            if (effect && GuardedCall([effect] { return effect->magic; }) != kEffectMagic) effect = nullptr;
        } catch (const std::exception& e) {
            effect = nullptr;
            HostLogLine(std::string("main() crashed - EXCEPTION: ") + e.what(), 0);
        }
        ResetFpuState();
        HostLogLine("Finished (call main)", -1);
        if (!effect) {
            UnloadModule();
            HostLogLine("Finished (no effect)", -1);
            return false;
        }
        Effect = effect;

        Effect->resvd1 = reinterpret_cast<VstIntPtr>(this);
        AdmitCallbacks();
        if (shellIdGiven && UniqueId != 0) Effect->uniqueID = UniqueId;
        UniqueId = Effect->uniqueID;

        ResetFpuState();
        SetSampleRate(SampleRate);
        SetBlockSize(BlockSize);
        Dispatch(effOpen);
        SetSampleRate(SampleRate);
        SetBlockSize(BlockSize);

        Loaded = true;
        SetActive(true);
        if (Effect->flags & effFlagsHasEditor) AddEditor(new TVSTPluginEditor(this));

        DisplayName = NameFromFileName(LoadId().FileName);
        std::string effectName = DispatchText(effGetEffectName, 0);
        if (!effectName.empty()) DisplayName = effectName;

        Dispatch(effSetEditKnobMode, 0, 2);
        IsShell = Dispatch(effGetPlugCategory) == kPlugCategShell;
        ProgramsAreChunks = (Effect->flags & effFlagsProgramChunks) != 0;
        VstVersion = int32_t(Dispatch(effGetVstVersion));
        IsVst1 = VstVersion < 2 && !IsShell;

        if (IsVst1) {
            // The description block holds kMaxPrograms names; a larger count is not read at load.
            int count = std::min(std::max(Effect->numPrograms, 0), kMaxPrograms);
            ProgramNames.emplace();
            for (int i = 0; i < count; ++i)
                ProgramNames->push_back(ReadProgramName(i, true));
        }
        SwitchProgram(0);
        if (VstVersion < 2 && !(Effect->flags & effFlagsProgramChunks)) TakeProgramSnapshots();
        if (!OptionSet(kOptionNoBackups)) TakeBackup(CurrentBackup);
        return true;
    };

    bool opened = false;
    try {
        opened = openPlugin();
    } catch (...) {
        HostLog("reached finally", TLogLine::Notice, 0);
        CreatingPlugin = nullptr;
        Loading = false;
        // The destructor does not run for a constructor that throws: close the plug-in here.
        try {
            Destroy();
        } catch (...) {
        }
        throw;
    }
    HostLog("reached finally", TLogLine::Notice, 0);
    CreatingPlugin = nullptr;
    Loading = false;
    if (!opened) return;

    UpdatePluginInfo();
    if (Loaded && IsShell) {
        if ((LoadId().LoadFlags & kLoadShellEntriesGiven) && LoadId().ShellList)
            ShellPlugins.Assign(*LoadId().ShellList);
        else
            ScanShell();
        shellListBuilt_ = true;
        ForgetShellList();
    }
    if (Loaded) Vendor = DispatchText(effGetVendorString, 0);
    ResetFpuState();
    HostLogLine("Finished (Create)", -1);
}

bool TVSTPlugin::LoadModule() {
    // No "cannot open file" box from the system, and a DLL's start-up code may not leave its
    // floating-point control word behind.
    UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    uint16_t controlWord = ReadFpuControlWord();
    ModuleHandle = LoadLibraryA(LoadId().FileName.c_str());
    asm volatile("fnclex");
    LoadFpuControlWord(controlWord);
    SetErrorMode(oldMode);
    return ModuleHandle != nullptr;
}

void TVSTPlugin::UnloadModule() {
    HMODULE module = ModuleHandle;
    ModuleHandle = nullptr;
    if (!module) return;
    if (Faulted()) {
        HostLog("The plug-in faulted: its module stays loaded", TLogLine::Notice, 0);
        return;
    }
    try {
        GuardedCall([module] { FreeLibrary(module); });
    } catch (const std::exception& e) {
        HostLog(std::string("EXCEPTION while unloading the plug-in: ") + e.what(), TLogLine::Notice, 0);
    }
}

void TVSTPlugin::Destroy() {
    for (TBaseAudioPluginEditor* editor : std::vector<TBaseAudioPluginEditor*>(Editors()))
        editor->Close();
    ReleaseProgramBackups();
    try {
        if (Active) SetActive(false);
        FreeEditors();
        if (Effect) Dispatch(effClose);
    } catch (const std::exception&) {
        // A plug-in failing to close does not stop its unload.
    }
    RetireCallbacks();
    Effect = nullptr;
    UnloadModule();
    ProgramNames.reset();
}

VstIntPtr TVSTPlugin::Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    AEffect* effect = Effect;
    if (!effect || !effect->dispatcher) return 0;
    return GuardedCall([=] { return effect->dispatcher(effect, opcode, index, value, ptr, opt); });
}

// The plug-in is told of 512 bytes and gets more, so a text written past its end lands in our
// spare room; only the first 512 characters are read, terminated or not.
std::string TVSTPlugin::DispatchText(int32_t opcode, int32_t index, VstIntPtr value, VstIntPtr* answer) {
    char buffer[kTextRoom] = {};
    VstIntPtr result = Dispatch(opcode, index, value, buffer);
    if (answer) *answer = result;
    return std::string(buffer, strnlen(buffer, kTextLength));
}

std::string TVSTPlugin::NameFromFileName(const std::string& fileName) {
    size_t slash = fileName.find_last_of("\\/");
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    if (name.rfind("Corvid ", 0) == 0) {
        for (size_t i = 0; i < name.size(); ++i)
            if (name[i] != ' ' && (i == 0 || name[i - 1] == ' ') && name[i] >= 'a' && name[i] <= 'z')
                name[i] = char(name[i] - 'a' + 'A');
    }
    return name;
}

} // namespace sidecar::vst2
