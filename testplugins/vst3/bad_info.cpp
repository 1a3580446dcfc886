// A module that describes itself badly: texts that fill their fields without a terminator, more
// buses, channels, parameters and programs than any host lists, a negative channel count, and a
// component (also its controller) that releases the host context once too often.
#include "testplugins/vst3/vst3testbase.h"

using namespace sidecar::testplugins::vst3;

namespace {

constexpr TIid kCid = MakeIid(0x5C1DECA0, 0x0008, 0x4000, 0x80000000, 0x00000001);

// Writes c into every one of the units cells with no terminator; the callers pass the full 128 of
// a String128, so the field holds no zero.
void Fill16(TChar* text, size_t units, TChar c) {
    for (size_t i = 0; i < units; ++i)
        text[i] = c;
}

// Deriving from IEditController makes one object both component and controller. The info methods
// here succeed for any index and ignore what the counts promise.
class TBadInfo : public TTestComponent<IEditController, IUnitInfo> {
public:
    tresult SIDECAR_VST3_CALL initialize(FUnknown* context) override {
        TTestComponent::initialize(context);
        // Two releases for the one reference the query gave.
        if (hostApp_) hostApp_->release();
        if (hostApp_) hostApp_->release();
        // Cleared so that nothing in this object reaches the released context again.
        hostApp_ = nullptr;
        return kResultOk;
    }
    int32_t SIDECAR_VST3_CALL getBusCount(MediaType type, BusDirection) override {
        // Reports 100000 audio buses in each direction and no event buses.
        return type == kAudio ? 100000 : 0;
    }
    tresult SIDECAR_VST3_CALL getBusInfo(MediaType type, BusDirection dir, int32_t index,
                                         BusInfo& bus) override {
        std::memset(&bus, 0, sizeof bus);
        bus.mediaType = type;
        bus.direction = dir;
        // Bus 0 claims 100000 channels, bus 1 a count of -5, and every other index 2.
        bus.channelCount = index == 0 ? 100000 : index == 1 ? -5 : 2;
        Fill16(bus.name, 128, u'B');
        bus.flags = kDefaultActive;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL setComponentState(IBStream*) override { return kResultOk; }
    // 5000 parameters. getParameterInfo answers any index with id index + 1 (index 0 gives id 1),
    // filling title and units completely, with no terminator.
    int32_t SIDECAR_VST3_CALL getParameterCount() override { return 5000; }
    tresult SIDECAR_VST3_CALL getParameterInfo(int32_t index, ParameterInfo& info) override {
        std::memset(&info, 0, sizeof info);
        info.id = ParamID(index + 1);
        Fill16(info.title, 128, u'T');
        Fill16(info.units, 128, u'U');
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getParamStringByValue(ParamID, ParamValue, String128 string) override {
        Fill16(string, 128, u'S');
        return kResultOk;
    }
    // Text can never be turned back into a value.
    tresult SIDECAR_VST3_CALL getParamValueByString(ParamID, TChar*, ParamValue&) override {
        return kResultFalse;
    }
    ParamValue SIDECAR_VST3_CALL normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue SIDECAR_VST3_CALL plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    // Every parameter reads 0.5; setParamNormalized accepts a value without storing it.
    ParamValue SIDECAR_VST3_CALL getParamNormalized(ParamID) override { return 0.5; }
    tresult SIDECAR_VST3_CALL setParamNormalized(ParamID, ParamValue) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL setComponentHandler(IComponentHandler*) override { return kResultOk; }
    IPlugView* SIDECAR_VST3_CALL createView(FIDString) override { return nullptr; }

    int32_t SIDECAR_VST3_CALL getUnitCount() override { return 1; }
    tresult SIDECAR_VST3_CALL getUnitInfo(int32_t, UnitInfo&) override { return kResultFalse; }
    // Three program lists, while getUnitCount reports one unit and getUnitInfo fails for it.
    int32_t SIDECAR_VST3_CALL getProgramListCount() override { return 3; }
    tresult SIDECAR_VST3_CALL getProgramListInfo(int32_t index, ProgramListInfo& info) override {
        std::memset(&info, 0, sizeof info);
        info.id = index;
        Fill16(info.name, 128, u'L');
        // List 1 reports -7 programs and the others the largest int32_t; getProgramName fills
        // every name without a terminator for any list and index.
        info.programCount = index == 1 ? -7 : 0x7FFFFFFF;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getProgramName(ProgramListID, int32_t, String128 name) override {
        Fill16(name, 128, u'P');
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL getProgramInfo(ProgramListID, int32_t, const char*, String128) override {
        return kResultFalse;
    }
    tresult SIDECAR_VST3_CALL hasProgramPitchNames(ProgramListID, int32_t) override { return kResultFalse; }
    tresult SIDECAR_VST3_CALL getProgramPitchName(ProgramListID, int32_t, int16_t, String128) override {
        return kResultFalse;
    }
    UnitID SIDECAR_VST3_CALL getSelectedUnit() override { return 0; }
    tresult SIDECAR_VST3_CALL selectUnit(UnitID) override { return kResultOk; }
    // No bus is mapped to a unit.
    tresult SIDECAR_VST3_CALL getUnitByBus(MediaType, BusDirection, int32_t, int32_t, UnitID&) override {
        return kResultFalse;
    }
    tresult SIDECAR_VST3_CALL setUnitProgramData(int32_t, int32_t, IBStream*) override {
        return kResultFalse;
    }

protected:
    // Returns an empty table; getBusCount and getBusInfo are overridden above and do not consult
    // it.
    TBuses BusTable(MediaType, BusDirection) override { return {nullptr, 0}; }
    // Processing only clears the outputs, so the module is silent.
    void Render(ProcessData& data) override { ClearOutputs(data); }
};

} // namespace

// One class is registered: an audio effect of subcategory Fx created by CreateObject<TBadInfo>.
// The vendor and class name are long runs of one letter.
SIDECAR_VST3_MODULE("VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV",
                    {kCid, kVstAudioEffectClass,
                     "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "Fx",
                     &CreateObject<TBadInfo>})
