#include "host/shim/vst3/vst3factory.h"

#include <cstring>
#include <new>
#include <fstream>
#include <sstream>

#include "host/shim/core/shimreporter.h"
#include "host/shim/vst3/vst3face.h"
#include "host/shim/vst3/vst3text.h"

namespace sidecar::shim {

using namespace sidecar::vst3;

namespace {

constexpr const char* kSdkVersion = "VST 3.7.9";

std::string LogPathFor(const std::string& modulePath) {
    std::string side = SideFilePathFor(modulePath);
    return side.substr(0, side.size() - std::strlen(".sidecar")) + ".log";
}

} // namespace

TVst3Factory::TVst3Factory(std::string wrappedPath) : wrappedPath_(std::move(wrappedPath)) {
    const std::string sidePath = SideFilePathFor(wrappedPath_);
    std::ifstream in(sidePath, std::ios::binary);
    if (!in) {
        problem_ = "the side file " + sidePath + " is missing; the plug-in has nothing to run";
    } else {
        std::stringstream text;
        text << in.rdbuf();
        try {
            side_ = ParseSideFile(text.str());
            if (!ParseClassIdHex(side_.Vst3.ClassHex, classId_))
                problem_ = "the side file " + sidePath + " names no VST 3 class (wrap it with --as vst3)";
        } catch (const std::exception& e) {
            problem_ = "the side file " + sidePath + " is wrong: " + e.what();
        }
    }
    if (!problem_.empty()) {
        TShimReporter reporter(LogPathFor(wrappedPath_));
        reporter.Report("Sidecar: " + problem_);
        reporter.Drain();
    }
}

tresult TVst3Factory::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (SameIid(iid, IID_FUnknown) || SameIid(iid, IID_IPluginFactory) || SameIid(iid, IID_IPluginFactory2) ||
        SameIid(iid, IID_IPluginFactory3))
        *obj = static_cast<IPluginFactory3*>(this);
    if (!*obj) return kNoInterface;
    addRef();
    return kResultOk;
}

uint32_t TVst3Factory::addRef() {
    return ++refs_;
}

uint32_t TVst3Factory::release() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

tresult TVst3Factory::getFactoryInfo(PFactoryInfo* info) {
    if (!info) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    CopyText8(info->vendor, sizeof info->vendor, side_.Vst3.Vendor);
    info->flags = kFactoryUnicode;
    return kResultOk;
}

int32_t TVst3Factory::countClasses() {
    return problem_.empty() ? 1 : 0;
}

tresult TVst3Factory::getClassInfo(int32_t index, PClassInfo* info) {
    if (!info || !Offers(index)) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, classId_.data(), 16);
    info->cardinality = kManyInstances;
    CopyText8(info->category, sizeof info->category, kVstAudioEffectClass);
    CopyText8(info->name, sizeof info->name, side_.Vst3.Name);
    return kResultOk;
}

tresult TVst3Factory::getClassInfo2(int32_t index, PClassInfo2* info) {
    if (!info || !Offers(index)) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, classId_.data(), 16);
    info->cardinality = kManyInstances;
    CopyText8(info->category, sizeof info->category, kVstAudioEffectClass);
    CopyText8(info->name, sizeof info->name, side_.Vst3.Name);
    info->classFlags = kSimpleModeSupported;
    CopyText8(info->subCategories, sizeof info->subCategories, side_.Vst3.SubCategories);
    CopyText8(info->vendor, sizeof info->vendor, side_.Vst3.Vendor);
    CopyText8(info->version, sizeof info->version, side_.Vst3.Version);
    CopyText8(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion);
    return kResultOk;
}

tresult TVst3Factory::getClassInfoUnicode(int32_t index, PClassInfoW* info) {
    if (!info || !Offers(index)) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, classId_.data(), 16);
    info->cardinality = kManyInstances;
    CopyText8(info->category, sizeof info->category, kVstAudioEffectClass);
    CopyText16(info->name, 64, side_.Vst3.Name);
    info->classFlags = kSimpleModeSupported;
    CopyText8(info->subCategories, sizeof info->subCategories, side_.Vst3.SubCategories);
    CopyText16(info->vendor, 64, side_.Vst3.Vendor);
    CopyText16(info->version, 64, side_.Vst3.Version);
    CopyText16(info->sdkVersion, 64, kSdkVersion);
    return kResultOk;
}

tresult TVst3Factory::setHostContext(FUnknown*) {
    return kResultOk;
}

tresult TVst3Factory::createInstance(FIDString cid, FIDString iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid || !problem_.empty() || std::memcmp(cid, classId_.data(), 16) != 0) return kNoInterface;
    auto* face = new (std::nothrow) TVst3Face(wrappedPath_, side_);
    if (!face) return kInternalError;
    tresult result = face->queryInterface(iid, obj);
    face->release();
    return result;
}

} // namespace sidecar::shim
