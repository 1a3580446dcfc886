// libFuzzer target: the preset record reader, writer and the mapping onto a plug-in. Input: two
// bytes of plug-in set-up, then the file.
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

    vst2::TPresetRecordList records;
    vst2::ReadPresetRecords(stream, records);
    size_t held = 0;
    for (const vst2::TPresetRecord& record : records) {
        Require(record.Values.size() <= size_t(record.Count < 0 ? 0 : record.Count));
        held += record.Values.size() * 4 + record.Chunk.size();
    }
    Require(held <= size);

    // Banks switch to program indexes the file names, the plug-in's or not: only a bank of no
    // more programs than the plug-in has is applied here.
    TFuzzPlugin plugin(data[0], data[1], size);
    bool fits = records.empty() || records[0].FxMagic != vst2::kBankMagic ||
                records.size() - 1 <= size_t(plugin.ProgramCount());
    if (fits) vst2::ApplyPresetRecords(records, plugin);

    TByteStream written;
    vst2::WritePresetRecords(written, records, true);
    Require(records.empty());
    written.SetPosition(0);
    vst2::ReadPresetRecords(written, records);

    vst2::TPresetRecordList saved = vst2::MakePresetRecords(plugin, (data[0] & 0x80) != 0, 0x41626364, 1);
    TByteStream file;
    vst2::WritePresetRecords(file, saved, true);
    file.SetPosition(0);
    vst2::ReadPresetRecords(file, saved);
    Require(!saved.empty());
    return 0;
}
