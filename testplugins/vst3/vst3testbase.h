/*
 * Gives each VST 3 test module atomic reference counting, interface lookup, a factory fed by a
 * class table, and default component, processor and controller behaviour, so a module supplies
 * only its tables and its rendering. Every object derives from TObject, which counts itself in the
 * probe for as long as it exists. TFactory reports the class table that SIDECAR_VST3_MODULE
 * defines, and modules build entries with CreateObject. TTestComponent and TTestController record
 * each host call in the probe, then defer to the module's hooks: BusTable and Render, or
 * ParamTable and ParamChanged.
 */
#pragma once
// What every VST 3 test module shares, so that each module file shows only its behaviour: the
// reference counting and identity answers of its objects, the factory over a table of classes,
// a component with buses and a processor, a controller with a parameter table, the state stream
// helpers, and the probe (counters the in-process tests read through the "SidecarProbe" export).
// Built by our compiler without exceptions, as foreign plug-in code would be.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vst3/vst3abi.h"

// extern "C" keeps the exported names unmangled so they can be looked up by their plain names, and
// dllexport puts them in the DLL's export table.
#define SIDECAR_VST3_EXPORT extern "C" __declspec(dllexport)

namespace sidecar::testplugins::vst3 {

using namespace sidecar::vst3;

// What a module counts of the calls it received (read by in-process tests).
struct TProbe {
    int32_t InitDll, ExitDll;
    int32_t ComponentInitialize, ComponentTerminate, ControllerInitialize, ControllerTerminate;
    int32_t SetComponentState, Connects, MessagesReceived, SetActiveOn, SetActiveOff;
    // LastMaxBlock, LastProcessMode and LastSampleRate are overwritten by each setupProcessing, so
    // they hold only the most recent setup.
    int32_t SetupProcessing, LastMaxBlock, LastProcessMode, ProcessCalls, ActivateBusCalls;
    // Raised in every TObject constructor and lowered in its destructor, so zero after the host
    // lets go means every object was released.
    int32_t ObjectsAlive; // made minus freed, over every object of the module
    // Silence flags of the first input bus in the last block, or 0 when that block had no inputs.
    uint64_t LastSilenceFlags;
    // -1 when the last block came without an event list or without parameter changes, which tells
    // a missing list apart from an empty one (0).
    int32_t LastBlockEvents, LastBlockQueues;
    double LastSampleRate;
    ProcessContext LastContext;
    // The gain module's editor view.
    int32_t ViewsCreated, ViewAttached, ViewRemoved, ViewOnSize, ViewFramesSet;
    int32_t ViewWidth, ViewHeight; // of its window, as onSize left it
    float LastWheel;
};
// All counters are changed through this reference, so every object of a module adds to whatever
// record it returns.
TProbe& Probe();

// Only the specializations below exist, so AnswersFor or TObject over any other interface fails to
// compile instead of answering to a wrong ID.
template <class I> struct TIidOf;
// Each use pastes IID_ before the interface name, so the matching IID constant must be named
// exactly that way.
#define SIDECAR_TEST_IID(I)                                                                                  \
    template <> struct TIidOf<I> {                                                                           \
        static const TIid& Get() { return IID_##I; }                                                         \
    }
SIDECAR_TEST_IID(IPluginFactory2);
SIDECAR_TEST_IID(IComponent);
SIDECAR_TEST_IID(IAudioProcessor);
SIDECAR_TEST_IID(IEditController);
SIDECAR_TEST_IID(IConnectionPoint);
SIDECAR_TEST_IID(IUnitInfo);
SIDECAR_TEST_IID(IProgramListData);
SIDECAR_TEST_IID(IMidiMapping);
SIDECAR_TEST_IID(IPlugView);
#undef SIDECAR_TEST_IID

// Compares the raw 16 bytes; a null ID matches nothing and is never read.
inline bool IsIid(const void* iid, const TIid& expected) {
    return iid && std::memcmp(iid, expected.Bytes, 16) == 0;
}

// The interfaces an object of interface I also answers for (its published bases).
template <class I> bool AnswersFor(const void* iid) {
    // The base checks below are chosen at compile time with is_base_of, so an interface outside
    // those hierarchies answers only to its own ID.
    if (IsIid(iid, TIidOf<I>::Get())) return true;
    if constexpr (std::is_base_of_v<IPluginBase, I>) {
        if (IsIid(iid, IID_IPluginBase)) return true;
    }
    if constexpr (std::is_base_of_v<IPluginFactory, I>) {
        if (IsIid(iid, IID_IPluginFactory)) return true;
    }
    return false;
}

// Reference counting and queryInterface for an object implementing the interfaces I...
template <class... I> class TObject : public I... {
public:
    // Every object of every interface list counts here, whatever its module.
    TObject() { ++Probe().ObjectsAlive; }
    virtual ~TObject() { --Probe().ObjectsAlive; }

    // Looks up FUnknown first, then each listed interface in order, then Extra; the first match
    // wins and receives one added reference, which the caller must release.
    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override {
        // A null output pointer is refused before anything is written.
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        // Reached through the first listed interface because each base carries its own FUnknown
        // and a direct cast would be ambiguous; this also keeps the FUnknown pointer the same on
        // every query.
        if (IsIid(iid, IID_FUnknown)) *obj = static_cast<FUnknown*>(static_cast<First*>(this));
        ((*obj == nullptr && AnswersFor<I>(iid) ? (void)(*obj = static_cast<I*>(this)) : (void)0), ...);
        // Extra sees only IDs that no listed interface matched, and its result is counted here
        // like any other.
        if (!*obj) *obj = Extra(iid);
        if (!*obj) return kNoInterface;
        addRef();
        return kResultOk;
    }
    // Starts at 1, so whoever creates the object already holds one reference without calling
    // addRef.
    uint32_t SIDECAR_VST3_CALL addRef() override { return uint32_t(++refs_); }
    uint32_t SIDECAR_VST3_CALL release() override {
        int32_t now = --refs_;
        // The object deletes itself at zero; the returned count is taken before that, so 0 tells
        // the caller the object is gone.
        if (now == 0) delete this;
        return uint32_t(now);
    }

protected:
    // Interfaces a module adds beyond the list (nullptr: none).
    virtual void* Extra(const void*) { return nullptr; }

private:
    // Picks the first type of the pack, the path queryInterface uses to FUnknown.
    template <class F, class...> struct TFirst { using Type = F; };
    using First = typename TFirst<I...>::Type;
    // Atomic so that addRef and release from different threads do not lose counts.
    std::atomic<int32_t> refs_{1};
};

// --- Texts -----------------------------------------------------------------------------------

// At most units - 1 characters, zero-terminated; ASCII only.
inline void CopyText16(TChar* target, size_t units, const char* text) {
    // Stops at the text's end, at a null text, or one unit before the field ends, then terminates
    // at that index; units 4 and "Stereo" give 'S', 't', 'e', 0.
    size_t i = 0;
    for (; text && text[i] && i + 1 < units; ++i)
        target[i] = TChar(uint8_t(text[i]));
    target[i] = 0;
}
// A text as long as the field or longer fills it without a terminator, as some plug-ins do.
inline void CopyText8(char* target, size_t size, const char* text) {
    // With size 8, "ABCDEFGH" (length 8) copies all 8 bytes and no terminator, while "ABC" goes
    // through snprintf and ends in a zero byte; a null text writes an empty string.
    size_t length = text ? std::strlen(text) : 0;
    if (length >= size)
        std::memcpy(target, text, size);
    else
        std::snprintf(target, size, "%s", text ? text : "");
}

// --- Streams ---------------------------------------------------------------------------------

template <class T> bool WriteValue(IBStream* stream, const T& value) {
    // Writes the raw bytes in the machine's byte order; success needs kResultOk and exactly
    // sizeof(T) bytes written, so a short write counts as a failure, and the const_cast only
    // satisfies write's non-const buffer.
    int32_t written = 0;
    return stream && stream->write(const_cast<T*>(&value), int32_t(sizeof value), &written) == kResultOk &&
           written == int32_t(sizeof value);
}
template <class T> bool ReadValue(IBStream* stream, T& value) {
    int32_t got = 0;
    // Reads into a temporary so that on a null stream, a failed call or a short read (say 3 of 8
    // bytes) value keeps its old contents and false is returned.
    T read{};
    if (!stream || stream->read(&read, int32_t(sizeof read), &got) != kResultOk ||
        got != int32_t(sizeof read))
        return false;
    value = read;
    return true;
}

// --- Factory ---------------------------------------------------------------------------------

struct TClassEntry {
    TIid Cid;
    const char* Category; // kVstAudioEffectClass or "Component Controller Class"
    const char* Name;
    const char* SubCategories;
    // Returns the new object as FUnknown holding one reference, as CreateObject does.
    FUnknown* (*Create)();
};
constexpr const char* kControllerClass = "Component Controller Class";

// The module's class table (defined by each module with SIDECAR_VST3_MODULE).
extern const TClassEntry* const kModuleClasses;
extern const int kModuleClassCount;
extern const char* const kModuleVendor;

class TFactory : public TObject<IPluginFactory2> {
public:
    tresult SIDECAR_VST3_CALL getFactoryInfo(PFactoryInfo* info) override;
    // Answers straight from the count the module macro computed, so it always matches the table.
    int32_t SIDECAR_VST3_CALL countClasses() override { return kModuleClassCount; }
    tresult SIDECAR_VST3_CALL getClassInfo(int32_t index, PClassInfo* info) override;
    tresult SIDECAR_VST3_CALL createInstance(FIDString cid, FIDString iid, void** obj) override;
    tresult SIDECAR_VST3_CALL getClassInfo2(int32_t index, PClassInfo2* info) override;
};

// Reopens this namespace itself, so it is meant for use at global scope, once per module, since it
// defines the table and the three externs; the count is derived from the array, so entries added
// to the list are counted automatically.
#define SIDECAR_VST3_MODULE(vendor, ...)                                                                     \
    namespace sidecar::testplugins::vst3 {                                                                   \
    static const TClassEntry kClassTable[] = {__VA_ARGS__};                                                  \
    const TClassEntry* const kModuleClasses = kClassTable;                                                   \
    const int kModuleClassCount = int(sizeof kClassTable / sizeof kClassTable[0]);                           \
    const char* const kModuleVendor = vendor;                                                                \
    }

template <class T> FUnknown* CreateObject() {
    // Upcasts through TMainInterface before FUnknown to avoid the ambiguity of several FUnknown
    // bases; with the main interface listed first, this is the same pointer queryInterface returns
    // for FUnknown.
    return static_cast<FUnknown*>(static_cast<typename T::TMainInterface*>(new T()));
}

// --- Component -------------------------------------------------------------------------------

struct TBusEntry {
    const char* Name;
    int32_t Channels;
    int32_t BusType; // 0 main, 1 aux
    // Reported by getBusInfo as the kDefaultActive flag.
    bool DefaultActive;
};

// A component and processor with fixed bus tables; modules override Render and the state calls.
// Extra interfaces of a module come as further template arguments.
template <class... More> class TTestComponent : public TObject<IComponent, IAudioProcessor, More...> {
public:
    using TMainInterface = IComponent;

    tresult SIDECAR_VST3_CALL initialize(FUnknown* context) override {
        ++Probe().ComponentInitialize;
        // The result is ignored, so a context without IHostApplication still initializes; any
        // reference obtained is held until terminate.
        if (context) context->queryInterface(IID_IHostApplication.Bytes, reinterpret_cast<void**>(&hostApp_));
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL terminate() override {
        ++Probe().ComponentTerminate;
        if (hostApp_) hostApp_->release();
        // Cleared after release so a second terminate does not release again.
        hostApp_ = nullptr;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getControllerClassId(TUID classId) override {
        std::memcpy(classId, controllerCid_.Bytes, 16);
        // The ID is copied whatever its value; kResultFalse tells the host the component names no
        // separate controller.
        return hasController_ ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL setIoMode(int32_t) override { return kResultOk; }
    int32_t SIDECAR_VST3_CALL getBusCount(MediaType type, BusDirection dir) override {
        // Every media type and direction comes through the same BusTable hook, so a module
        // declares all its buses there.
        return BusTable(type, dir).Count;
    }
    tresult SIDECAR_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32_t index,
                                         BusInfo& bus) override {
        TBuses table = BusTable(type, dir);
        // Checked before any write, so a bad index leaves bus untouched.
        if (index < 0 || index >= table.Count) return kInvalidArgument;
        // Zeroed first so the name's tail and any field not set below read as 0.
        std::memset(&bus, 0, sizeof bus);
        bus.mediaType = type;
        bus.direction = dir;
        bus.channelCount = table.Entries[index].Channels;
        CopyText16(bus.name, 128, table.Entries[index].Name);
        bus.busType = table.Entries[index].BusType;
        bus.flags = table.Entries[index].DefaultActive ? uint32_t(kDefaultActive) : 0u;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult SIDECAR_VST3_CALL activateBus(MediaType, BusDirection, int32_t, TBool) override {
        // Accepts every bus change without tracking which bus; only the number of calls is
        // recorded.
        ++Probe().ActivateBusCalls;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setActive(TBool state) override {
        // Counted separately so a test can check that activations and deactivations pair up.
        ++(state ? Probe().SetActiveOn : Probe().SetActiveOff);
        return kResultOk;
    }
    // Succeed without touching the stream.
    tresult SIDECAR_VST3_CALL setState(IBStream*) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL getState(IBStream*) override { return kResultOk; }

    tresult SIDECAR_VST3_CALL setBusArrangements(SpeakerArrangement*, int32_t, SpeakerArrangement*,
                                                 int32_t) override {
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getBusArrangement(BusDirection, int32_t, SpeakerArrangement& arr) override {
        // The same arrangement for every bus in either direction, whatever its channel count.
        arr = 3; // stereo
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL canProcessSampleSize(int32_t size) override {
        // Only 32-bit float processing is accepted; any other sample size gets kResultFalse.
        return size == kSample32 ? kResultOk : kResultFalse;
    }
    uint32_t SIDECAR_VST3_CALL getLatencySamples() override { return latency_; }
    tresult SIDECAR_VST3_CALL setupProcessing(ProcessSetup& setup) override {
        ++Probe().SetupProcessing;
        Probe().LastMaxBlock = setup.maxSamplesPerBlock;
        Probe().LastProcessMode = setup.processMode;
        Probe().LastSampleRate = setup.sampleRate;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setProcessing(TBool) override { return kResultOk; }
    // Records what the host sent before Render runs, and answers kResultOk whatever Render does.
    tresult SIDECAR_VST3_CALL process(ProcessData& data) override {
        ++Probe().ProcessCalls;
        // Copied by value; a block without a context leaves the previous copy in the probe.
        if (data.processContext) Probe().LastContext = *data.processContext;
        Probe().LastBlockEvents = data.inputEvents ? data.inputEvents->getEventCount() : -1;
        Probe().LastBlockQueues =
            data.inputParameterChanges ? data.inputParameterChanges->getParameterCount() : -1;
        // The count check keeps a block with no input buses from reading inputs[0].
        Probe().LastSilenceFlags = data.numInputs > 0 ? data.inputs[0].silenceFlags : 0;
        Render(data);
        return kResultOk;
    }
    uint32_t SIDECAR_VST3_CALL getTailSamples() override { return 0; }

protected:
    struct TBuses {
        const TBusEntry* Entries;
        int32_t Count;
    };
    // Called on every bus query and its pointer is read after the call returns, so the entries
    // must outlive it; TSilentStereo uses a static array for that.
    virtual TBuses BusTable(MediaType type, BusDirection dir) = 0;
    // The base writes no output, so whatever Render leaves in the buffers is what the host
    // receives.
    virtual void Render(ProcessData& data) = 0;

    IHostApplication* hostApp_ = nullptr;
    // Reported by getControllerClassId, which says kResultFalse unless hasController_ is set.
    TIid controllerCid_{};
    bool hasController_ = false;
    // Reported unchanged by getLatencySamples.
    uint32_t latency_ = 0;
};

// Clears every output channel of the block.
void ClearOutputs(ProcessData& data);

// One stereo bus each way, silent output: the modules that exist for one call's behaviour.
class TSilentStereo : public TTestComponent<> {
protected:
    TBuses BusTable(MediaType type, BusDirection) override {
        static const TBusEntry stereo[] = {{"Stereo", 2, 0, true}};
        // Both directions get the same single bus; every other media type has none.
        return type == kAudio ? TBuses{stereo, 1} : TBuses{nullptr, 0};
    }
    void Render(ProcessData& data) override { ClearOutputs(data); }
};

// --- Controller ------------------------------------------------------------------------------

struct TParamEntry {
    ParamID Id;
    const char* Title;
    const char* Units;
    double Default;
    int32_t StepCount;
    int32_t Flags;
};

inline void FillParameterInfo(const TParamEntry& p, ParameterInfo& info) {
    // Zeroed first so fields not set here, such as unitId, read as 0.
    std::memset(&info, 0, sizeof info);
    info.id = p.Id;
    CopyText16(info.title, 128, p.Title);
    // The title doubles as the short title; both are cut to 127 characters.
    CopyText16(info.shortTitle, 128, p.Title);
    CopyText16(info.units, 128, p.Units);
    info.stepCount = p.StepCount;
    info.defaultNormalizedValue = p.Default;
    info.flags = p.Flags;
}

// An edit controller over a parameter table; texts are the value with two decimals unless a module
// overrides them.
template <class... More> class TTestController : public TObject<IEditController, More...> {
public:
    using TMainInterface = IEditController;

    tresult SIDECAR_VST3_CALL initialize(FUnknown* context) override {
        ++Probe().ControllerInitialize;
        if (context) context->queryInterface(IID_IHostApplication.Bytes, reinterpret_cast<void**>(&hostApp_));
        // Each initialize resets every slot, table entries to their defaults and the rest to 0, so
        // a controller initialized again forgets earlier edits.
        for (int i = 0; i < kMaxParams; ++i)
            values_[i] = i < ParamTableCount() ? ParamTable()[i].Default : 0.0;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL terminate() override {
        ++Probe().ControllerTerminate;
        if (hostApp_) hostApp_->release();
        hostApp_ = nullptr;
        // Drops the handler reference setComponentHandler took, as well as the host application's.
        if (handler_) handler_->release();
        handler_ = nullptr;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setComponentState(IBStream*) override {
        // Only counted; nothing is read, so the controller's values do not follow the component's
        // state.
        ++Probe().SetComponentState;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setState(IBStream*) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL getState(IBStream*) override { return kResultOk; }
    int32_t SIDECAR_VST3_CALL getParameterCount() override { return ParamTableCount(); }
    // Looked up by table index, unlike the calls below, which look up by parameter ID.
    tresult SIDECAR_VST3_CALL getParameterInfo(int32_t index, ParameterInfo& info) override {
        if (index < 0 || index >= ParamTableCount()) return kInvalidArgument;
        FillParameterInfo(ParamTable()[index], info);
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getParamStringByValue(ParamID id, ParamValue value, String128 string) override {
        // An unknown ID gets kResultFalse; a known one prints the normalized value, so 0.5 becomes
        // "0.50" and 1.0 becomes "1.00".
        if (IndexOf(id) < 0) return kResultFalse;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", value);
        CopyText16(string, 128, text);
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getParamValueByString(ParamID, TChar*, ParamValue&) override {
        return kResultFalse;
    }
    // Plain and normalized values are the same number both ways.
    ParamValue SIDECAR_VST3_CALL normalizedParamToPlain(ParamID, ParamValue value) override { return value; }
    ParamValue SIDECAR_VST3_CALL plainParamToNormalized(ParamID, ParamValue value) override { return value; }
    ParamValue SIDECAR_VST3_CALL getParamNormalized(ParamID id) override {
        int i = IndexOf(id);
        // An unknown ID reads as 0.0 rather than failing.
        return i < 0 ? 0.0 : values_[i];
    }
    tresult SIDECAR_VST3_CALL setParamNormalized(ParamID id, ParamValue value) override {
        int i = IndexOf(id);
        if (i < 0) return kResultFalse;
        values_[i] = value;
        // The module's hook runs only after the stored value has changed; unknown IDs are refused
        // before reaching it.
        ParamChanged(id, value);
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setComponentHandler(IComponentHandler* handler) override {
        // addRef before release, so passing the handler already held never drops its last
        // reference in between; null clears the held handler.
        if (handler) handler->addRef();
        if (handler_) handler_->release();
        handler_ = handler;
        return kResultOk;
    }
    // Null means this controller offers no editor.
    IPlugView* SIDECAR_VST3_CALL createView(FIDString) override { return nullptr; }

protected:
    // Size of values_; IndexOf never returns an index at or above it, which keeps every write to
    // values_ in range.
    static constexpr int kMaxParams = 16;
    virtual const TParamEntry* ParamTable() = 0;
    virtual int ParamTableCount() = 0;
    virtual void ParamChanged(ParamID, ParamValue) {}
    // Linear search by ID; -1 for an unknown ID, and with duplicate IDs the first entry wins.
    int IndexOf(ParamID id) {
        for (int i = 0; i < ParamTableCount() && i < kMaxParams; ++i)
            if (ParamTable()[i].Id == id) return i;
        return -1;
    }
    // A value edited by the plug-in itself, told to the host as a user's edit would be.
    // A thread of the plug-in's own passes the handler it holds a reference to.
    void EditFromPlugin(ParamID id, ParamValue value, IComponentHandler* handler = nullptr) {
        int i = IndexOf(id);
        // An unknown ID is still reported to the host; only no slot stores it.
        if (i >= 0) values_[i] = value;
        // A handler passed in takes precedence over the one held; with neither, the value is
        // stored and the host is not told.
        if (!handler) handler = handler_;
        if (!handler) return;
        // beginEdit, performEdit and endEdit in this order make one complete edit gesture for the
        // host.
        handler->beginEdit(id);
        handler->performEdit(id, value);
        handler->endEdit(id);
    }

    IHostApplication* hostApp_ = nullptr;
    IComponentHandler* handler_ = nullptr;
    double values_[kMaxParams] = {};
};

} // namespace sidecar::testplugins::vst3
