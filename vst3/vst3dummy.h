#pragma once
// The call object: makes the module calls that return an interface pointer as their function
// result (the factory, a view, a message) for the wrapper. It comes from dummyfactory32.dll beside
// the bridge ("CreateVST3Dummy"); TVST3Dummy is the same object built in, used when that library
// is absent, and also what the library itself hands out.
#include <windows.h>

#include <cstdint>

#include "vst3/vst3abi.h"

namespace sidecar::vst3 {

// Four stdcall methods; the "bool" answers are -1 for true and 0 for false.
class IVST3CallObject {
public:
    virtual void SIDECAR_VST3_CALL Free() = 0;
    virtual int32_t SIDECAR_VST3_CALL GetFactory(IPluginFactory** factory) = 0;
    virtual int32_t SIDECAR_VST3_CALL CreateMessage(IHostApplication* host, IMessage** message) = 0;
    virtual int32_t SIDECAR_VST3_CALL CreateView(IEditController* controller, FIDString viewType,
                                                 IPlugView** view) = 0;
};

// An export of module as a function of type T, or nullptr.
template <typename T> T ProcOf(HMODULE module, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// "CreateVST3Dummy"(module, out call object).
using CreateVST3DummyProc = void(SIDECAR_VST3_CALL*)(HMODULE module, IVST3CallObject** object);

class TVST3Dummy final : public IVST3CallObject {
public:
    explicit TVST3Dummy(HMODULE module) : module_(module) {}
    void SIDECAR_VST3_CALL Free() override;
    int32_t SIDECAR_VST3_CALL GetFactory(IPluginFactory** factory) override;
    int32_t SIDECAR_VST3_CALL CreateMessage(IHostApplication* host, IMessage** message) override;
    int32_t SIDECAR_VST3_CALL CreateView(IEditController* controller, FIDString viewType,
                                         IPlugView** view) override;

private:
    HMODULE module_;
};

} // namespace sidecar::vst3
