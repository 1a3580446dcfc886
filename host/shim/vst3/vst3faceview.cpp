#include <cstring>
#include <mutex>
#include <vector>

#include "host/shim/vst3/vst3face.h"
#include "host/shim/vst3/vst3view.h"

namespace sidecar::shim {

using namespace sidecar::vst2;

namespace {

constexpr UINT kIdleMilliseconds = 50;

// Views with a running timer, by timer id: a thread timer's procedure is told only its id.
std::mutex gTimersLock;
std::vector<std::pair<UINT_PTR, TVst3FaceView*>> gTimers;

void CALLBACK IdleTimer(HWND, UINT, UINT_PTR id, DWORD) {
    TVst3FaceView* view = nullptr;
    {
        std::lock_guard<std::mutex> guard(gTimersLock);
        for (auto& entry : gTimers)
            if (entry.first == id) view = entry.second;
    }
    if (view) try {
            view->Idle();
        } catch (...) {
        }
}

} // namespace

IPlugView* TVst3Face::createView(FIDString name) {
    AEffect* effect = Effect();
    if (!effect || !(effect->flags & effFlagsHasEditor) || view_) return nullptr;
    if (name && std::strcmp(name, "editor") != 0) return nullptr;
    view_ = new TVst3FaceView(*this);
    return view_;
}

void TVst3Face::ViewClosed(TVst3FaceView* view) {
    if (view_ == view) view_ = nullptr;
}

TVst3FaceView::TVst3FaceView(TVst3Face& face) : face_(&face) {}

TVst3FaceView::~TVst3FaceView() {
    removed();
    if (face_) face_->ViewClosed(this);
}

tresult TVst3FaceView::queryInterface(const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!SameIid(iid, IID_FUnknown) && !SameIid(iid, IID_IPlugView)) return kNoInterface;
    *obj = static_cast<IPlugView*>(this);
    addRef();
    return kResultOk;
}

uint32_t TVst3FaceView::addRef() {
    return ++refs_;
}

uint32_t TVst3FaceView::release() {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
}

tresult TVst3FaceView::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeHWND) == 0 ? kResultOk : kResultFalse;
}

tresult TVst3FaceView::attached(void* parent, FIDString type) {
    if (!face_ || !parent || isPlatformTypeSupported(type) != kResultOk || parent_) return kResultFalse;
    if (!face_->CoreDispatch(effEditOpen, 0, 0, parent)) return kResultFalse;
    parent_ = static_cast<HWND>(parent);
    timer_ = SetTimer(nullptr, 0, kIdleMilliseconds, IdleTimer);
    if (timer_) {
        std::lock_guard<std::mutex> guard(gTimersLock);
        gTimers.push_back({timer_, this});
    }
    return kResultOk;
}

tresult TVst3FaceView::removed() {
    if (timer_) {
        KillTimer(nullptr, timer_);
        std::lock_guard<std::mutex> guard(gTimersLock);
        for (size_t i = 0; i < gTimers.size(); ++i)
            if (gTimers[i].first == timer_) {
                gTimers.erase(gTimers.begin() + long(i));
                break;
            }
        timer_ = 0;
    }
    if (!parent_) return kResultOk;
    parent_ = nullptr;
    if (face_) face_->CoreDispatch(effEditClose);
    return kResultOk;
}

void TVst3FaceView::Idle() {
    if (face_ && parent_) face_->CoreDispatch(effEditIdle);
}

tresult TVst3FaceView::onWheel(float) {
    return kResultFalse;
}

tresult TVst3FaceView::onKeyDown(TChar, int16_t, int16_t) {
    return kResultFalse;
}

tresult TVst3FaceView::onKeyUp(TChar, int16_t, int16_t) {
    return kResultFalse;
}

tresult TVst3FaceView::getSize(ViewRect* size) {
    if (!size || !face_) return kInvalidArgument;
    ERect* rect = nullptr;
    if (face_->CoreDispatch(effEditGetRect, 0, 0, &rect) && rect && rect->right > rect->left) {
        size_ = ViewRect{0, 0, rect->right - rect->left, rect->bottom - rect->top};
    } else if (size_.right == 0) {
        return kResultFalse; // not known before the editor first opens
    }
    *size = size_;
    return kResultOk;
}

// The plug-in's editor keeps its own size: the host's frame follows it, not the other way round.
tresult TVst3FaceView::onSize(ViewRect* newSize) {
    if (!newSize) return kInvalidArgument;
    return kResultOk;
}

tresult TVst3FaceView::onFocus(TBool) {
    return kResultOk;
}

tresult TVst3FaceView::setFrame(IPlugFrame* frame) {
    frame_ = frame; // the host's, for as long as the view is attached; not counted, as published
    return kResultOk;
}

tresult TVst3FaceView::canResize() {
    return kResultFalse;
}

tresult TVst3FaceView::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    *rect = size_;
    return kResultOk;
}

bool TVst3FaceView::PluginResized(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    size_ = ViewRect{0, 0, width, height};
    if (!frame_) return false;
    ViewRect wanted = size_;
    return frame_->resizeView(this, &wanted) == kResultOk;
}

} // namespace sidecar::shim
