/*
 * Holds the shared parts behind every test module. Probe keeps one block of counters per module,
 * which the host reads through SidecarProbe. TFactory answers class queries and creates objects
 * from the kModuleClasses table and kModuleVendor. ClearOutputs silences the output buses that
 * Render implementations start from.
 */
#include "testplugins/vst3/vst3testbase.h"

namespace sidecar::testplugins::vst3 {

TProbe& Probe() {
    // A function-local static is zero-initialized on first use and shared by every object in the
    // module.
    static TProbe probe{};
    return probe;
}

tresult SIDECAR_VST3_CALL TFactory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    CopyText8(info->vendor, sizeof info->vendor, kModuleVendor);
    CopyText8(info->url, sizeof info->url, "https://sidecar.invalid/test-modules");
    CopyText8(info->email, sizeof info->email, "tests@sidecar.invalid");
    info->flags = 16; // unicode
    return kResultOk;
}

namespace {
// The fields both class-info records share; nullptr outside the table.
template <class T> const TClassEntry* FillClassInfo(int32_t index, T* info) {
    // Returns null when info is null or the index is outside 0 to kModuleClassCount - 1; both
    // getClassInfo variants turn that into kInvalidArgument.
    if (!info || index < 0 || index >= kModuleClassCount) return nullptr;
    const TClassEntry& entry = kModuleClasses[index];
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, entry.Cid.Bytes, 16);
    // This is the largest int32, so the count of instances is not limited.
    info->cardinality = 0x7FFFFFFF;
    CopyText8(info->category, sizeof info->category, entry.Category);
    CopyText8(info->name, sizeof info->name, entry.Name);
    return &entry;
}
} // namespace

tresult SIDECAR_VST3_CALL TFactory::getClassInfo(int32_t index, PClassInfo* info) {
    return FillClassInfo(index, info) ? kResultOk : kInvalidArgument;
}

tresult SIDECAR_VST3_CALL TFactory::getClassInfo2(int32_t index, PClassInfo2* info) {
    // The fields both records share come first; the version-2 fields are filled only for a valid
    // index.
    const TClassEntry* found = FillClassInfo(index, info);
    if (!found) return kInvalidArgument;
    const TClassEntry& entry = *found;
    CopyText8(info->subCategories, sizeof info->subCategories, entry.SubCategories);
    CopyText8(info->vendor, sizeof info->vendor, kModuleVendor);
    CopyText8(info->version, sizeof info->version, "1.0.0");
    CopyText8(info->sdkVersion, sizeof info->sdkVersion, "VST 3.7.9");
    return kResultOk;
}

tresult SIDECAR_VST3_CALL TFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    for (int i = 0; i < kModuleClassCount; ++i) {
        if (!IsIid(cid, kModuleClasses[i].Cid)) continue;
        // A listed class without a creator, such as a controller-only entry, gives
        // kNotImplemented.
        if (!kModuleClasses[i].Create) return kNotImplemented;
        FUnknown* made = kModuleClasses[i].Create();
        tresult result = made->queryInterface(iid, obj);
        // The reference from Create is released here, leaving the caller only what queryInterface
        // handed back in obj.
        made->release();
        return result;
    }
    // An unknown class id reaches this return.
    return kInvalidArgument;
}

void ClearOutputs(ProcessData& data) {
    // Every channel of every output bus is zeroed for numSamples samples.
    for (int32_t b = 0; b < data.numOutputs; ++b)
        for (int32_t c = 0; c < data.outputs[b].numChannels; ++c)
            std::memset(data.outputs[b].channelBuffers32[c], 0, size_t(data.numSamples) * sizeof(float));
}

} // namespace sidecar::testplugins::vst3

using namespace sidecar::testplugins::vst3;

SIDECAR_VST3_EXPORT IPluginFactory* SIDECAR_VST3_CALL GetPluginFactory() {
    // Each call returns a new factory.
    return new TFactory();
}

SIDECAR_VST3_EXPORT TProbe* SIDECAR_VST3_CALL SidecarProbe() {
    // This returns the same probe block the module's own code updates.
    return &Probe();
}
