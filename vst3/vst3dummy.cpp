#include "vst3/vst3dummy.h"

namespace sidecar::vst3 {

namespace {
constexpr int32_t kTrue = -1;
constexpr int32_t kFalse = 0;
} // namespace

void SIDECAR_VST3_CALL TVST3Dummy::Free() {
    delete this;
}

int32_t SIDECAR_VST3_CALL TVST3Dummy::GetFactory(IPluginFactory** factory) {
    if (!factory) return kFalse;
    *factory = nullptr;
    auto entry = ProcOf<GetFactoryProc>(module_, "GetPluginFactory");
    if (entry) *factory = entry();
    return *factory ? kTrue : kFalse;
}

int32_t SIDECAR_VST3_CALL TVST3Dummy::CreateMessage(IHostApplication* host, IMessage** message) {
    if (!message) return kFalse;
    *message = nullptr;
    if (!host) return kFalse;
    TUID iid;
    for (int i = 0; i < 16; ++i)
        iid[i] = IID_IMessage.Bytes[i];
    void* made = nullptr;
    if (host->createInstance(iid, iid, &made) == kResultOk) *message = static_cast<IMessage*>(made);
    return *message ? kTrue : kFalse;
}

int32_t SIDECAR_VST3_CALL TVST3Dummy::CreateView(IEditController* controller, FIDString viewType,
                                                 IPlugView** view) {
    if (!view) return kFalse;
    *view = controller ? controller->createView(viewType) : nullptr;
    return *view ? kTrue : kFalse;
}

} // namespace sidecar::vst3
