// libFuzzer target: the VST 2 state reader. Input: two bytes of plug-in set-up, then the state.
// Whatever the state, the load must end settled; a state saved afterwards must load cleanly.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzztarget.h"

using namespace sidecar;
using sidecar::fuzz::Require;
using sidecar::fuzz::TFuzzPlugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    TByteStream stream;
    if (size > 2) stream.WriteBuffer(data + 2, int64_t(size - 2));
    stream.SetPosition(0);

    TFuzzPlugin plugin(data[0], data[1], size);
    plugin.allowForeignChunk_ = true; // the state does not ask whether the plug-in uses chunks
    vst2::LoadVst2State(stream, plugin);
    plugin.CheckSettled();
    Require(stream.Position() <= stream.Size());

    TByteStream saved;
    if (vst2::SaveVst2State(saved, plugin)) {
        saved.SetPosition(0);
        TFuzzPlugin again(data[0], data[1], size_t(saved.Size()));
        again.allowForeignChunk_ = true;
        Require(vst2::LoadVst2State(saved, again) && again.Messages() == 0);
        again.CheckSettled();
    }
    return 0;
}
