#pragma once
// The factory of a wrapped plug-in's VST 3 module: one audio class, described from the side file
// alone (a host's scan asks without making an instance, and so without starting the bridge).
#include <atomic>
#include <string>

#include "host/shim/core/sidefile.h"
#include "host/shim/vst3/vst3identity.h"
#include "vst3/vst3abi.h"

namespace sidecar::shim {

class TVst3Factory : public vst3::IPluginFactory3 {
public:
    explicit TVst3Factory(std::string wrappedPath);
    virtual ~TVst3Factory() = default;

    vst3::tresult SIDECAR_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t SIDECAR_VST3_CALL addRef() override;
    uint32_t SIDECAR_VST3_CALL release() override;

    vst3::tresult SIDECAR_VST3_CALL getFactoryInfo(vst3::PFactoryInfo* info) override;
    int32_t SIDECAR_VST3_CALL countClasses() override;
    vst3::tresult SIDECAR_VST3_CALL getClassInfo(int32_t index, vst3::PClassInfo* info) override;
    vst3::tresult SIDECAR_VST3_CALL createInstance(vst3::FIDString cid, vst3::FIDString iid,
                                                   void** obj) override;
    vst3::tresult SIDECAR_VST3_CALL getClassInfo2(int32_t index, vst3::PClassInfo2* info) override;
    vst3::tresult SIDECAR_VST3_CALL getClassInfoUnicode(int32_t index, vst3::PClassInfoW* info) override;
    vst3::tresult SIDECAR_VST3_CALL setHostContext(vst3::FUnknown* context) override;

    // Why the factory offers no class (empty when it offers one).
    const std::string& Problem() const { return problem_; }

private:
    bool Offers(int32_t index) const { return index == 0 && problem_.empty(); }

    std::atomic<uint32_t> refs_{1};
    const std::string wrappedPath_;
    TSideFile side_;
    TVst3ClassId classId_{};
    std::string problem_;
};

} // namespace sidecar::shim
