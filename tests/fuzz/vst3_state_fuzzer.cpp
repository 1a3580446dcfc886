// libFuzzer target: the VST 3 chunked state reader. Whatever the input, the parts it finds are never
// larger than the input, and writing them and reading them back gives the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vst3/formats/vst3state.h"

using namespace sidecar;
using namespace sidecar::vst3;

namespace {
void Require(bool condition) {
    if (!condition) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TByteStream stream;
    if (size > 0) stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    TVst3StateParts parts;
    if (!ReadVst3State(stream, parts)) return 0;
    Require(stream.Position() <= stream.Size());
    Require(!parts.Component || parts.Component->size() <= size);
    Require(!parts.Controller || parts.Controller->size() <= size);

    TByteStream saved;
    WriteVst3State(saved, parts.Flags(), parts.Component ? &*parts.Component : nullptr,
                   parts.Controller ? &*parts.Controller : nullptr);
    saved.SetPosition(0);
    TVst3StateParts again;
    Require(ReadVst3State(saved, again));
    Require(again.HeaderSeen && again.Flags() == parts.Flags());
    Require(again.Component == parts.Component && again.Controller == parts.Controller);
    return 0;
}
