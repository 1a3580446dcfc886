#pragma once
// The plug-in's editor as a VST 3 view on an HWND: opened in the host's frame at attached(),
// closed at removed(). The bridge tells of the plug-in's own resizes; a timer of the host's
// thread asks for them (VST 3 hosts have no idle call) and the view passes them on through
// IPlugFrame::resizeView.
#include <atomic>

#include <windows.h>

#include "vst3/vst3abi.h"

namespace sidecar::shim {

class TVst3Face;

class TVst3FaceView : public vst3::IPlugView {
public:
    explicit TVst3FaceView(TVst3Face& face);
    virtual ~TVst3FaceView();

    vst3::tresult SIDECAR_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override;
    uint32_t SIDECAR_VST3_CALL addRef() override;
    uint32_t SIDECAR_VST3_CALL release() override;

    vst3::tresult SIDECAR_VST3_CALL isPlatformTypeSupported(vst3::FIDString type) override;
    vst3::tresult SIDECAR_VST3_CALL attached(void* parent, vst3::FIDString type) override;
    vst3::tresult SIDECAR_VST3_CALL removed() override;
    vst3::tresult SIDECAR_VST3_CALL onWheel(float distance) override;
    vst3::tresult SIDECAR_VST3_CALL onKeyDown(vst3::TChar key, int16_t keyCode, int16_t modifiers) override;
    vst3::tresult SIDECAR_VST3_CALL onKeyUp(vst3::TChar key, int16_t keyCode, int16_t modifiers) override;
    vst3::tresult SIDECAR_VST3_CALL getSize(vst3::ViewRect* size) override;
    vst3::tresult SIDECAR_VST3_CALL onSize(vst3::ViewRect* newSize) override;
    vst3::tresult SIDECAR_VST3_CALL onFocus(vst3::TBool state) override;
    vst3::tresult SIDECAR_VST3_CALL setFrame(vst3::IPlugFrame* frame) override;
    vst3::tresult SIDECAR_VST3_CALL canResize() override;
    vst3::tresult SIDECAR_VST3_CALL checkSizeConstraint(vst3::ViewRect* rect) override;

    // The plug-in resized its editor (from the core's idle call, on the host's thread).
    bool PluginResized(int32_t width, int32_t height);
    // The face is going away: the view answers nothing more.
    void FaceGone() { face_ = nullptr; }
    void Idle();

private:
    std::atomic<uint32_t> refs_{1};
    TVst3Face* face_;
    vst3::IPlugFrame* frame_ = nullptr;
    HWND parent_ = nullptr;
    UINT_PTR timer_ = 0;
    vst3::ViewRect size_{};
};

} // namespace sidecar::shim
