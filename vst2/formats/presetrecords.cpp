#include "vst2/formats/presetrecords.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace sidecar::vst2 {

namespace {

uint32_t DecodeBig(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

float DecodeBigFloat(const uint8_t* b) {
    uint32_t bits = DecodeBig(b);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void WriteBig(TByteStream& stream, uint32_t value) {
    uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    stream.WriteBuffer(bytes, 4);
}

void WriteBigFloat(TByteStream& stream, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteBig(stream, bits);
}

int64_t Remaining(const TByteStream& stream) {
    return std::max<int64_t>(0, stream.Size() - stream.Position());
}

int32_t CheckedSize(int64_t size) {
    if (size > INT32_MAX) throw std::length_error("Preset record too large for its format");
    return int32_t(size);
}

// version, fxID, fxVersion and the count; missing bytes read as zero.
void ReadHeaderTail(TByteStream& stream, TPresetRecord& record) {
    uint8_t bytes[16] = {};
    stream.Read(bytes, sizeof bytes);
    record.Version = int32_t(DecodeBig(bytes));
    record.FxId = int32_t(DecodeBig(bytes + 4));
    record.FxVersion = int32_t(DecodeBig(bytes + 8));
    record.Count = int32_t(DecodeBig(bytes + 12));
}

void ReadLabel(TByteStream& stream, TPresetRecord& record) {
    stream.Read(record.Label.data(), record.LabelSize());
}

// A record that claims more than the stream holds takes the rest of the stream, as a tolerant
// read would, and no more memory than that.
void ReadChunk(TByteStream& stream, TPresetRecord& record, bool zeroMeansRest) {
    uint8_t bytes[4] = {};
    stream.Read(bytes, 4);
    int64_t size = int32_t(DecodeBig(bytes));
    if (size == 0 && zeroMeansRest) size = Remaining(stream);
    const int64_t held = std::clamp<int64_t>(size, 0, Remaining(stream));
    record.Chunk.resize(size_t(held));
    stream.Read(record.Chunk.data(), held);
    if (size > held) stream.SetPosition(stream.Size());
}

void ReadValues(TByteStream& stream, TPresetRecord& record) {
    const int64_t claimed = std::max<int32_t>(record.Count, 0);
    const int64_t held = std::min(claimed, Remaining(stream) / 4);
    std::vector<uint8_t> bytes(size_t(held) * 4);
    stream.Read(bytes.data(), held * 4);
    record.Values.resize(size_t(held));
    for (size_t i = 0; i < record.Values.size(); ++i)
        record.Values[i] = DecodeBigFloat(&bytes[i * 4]);
    // A value cut short is no value: the tail is passed over.
    if (claimed > held) stream.SetPosition(stream.Size());
}

TPresetRecord Header(uint32_t fxMagic, int64_t byteSize, int32_t fxId, int32_t fxVersion, int32_t count) {
    TPresetRecord record;
    record.FxMagic = fxMagic;
    record.ByteSize = CheckedSize(byteSize);
    record.FxId = fxId;
    record.FxVersion = fxVersion;
    record.Count = count;
    return record;
}

} // namespace

std::string TPresetRecord::Name() const {
    const uint8_t* end = std::find(Label.begin(), Label.begin() + kPresetNameSize - 1, 0);
    return std::string(Label.begin(), end);
}

void TPresetRecord::SetName(const std::string& name) {
    std::fill(Label.begin(), Label.begin() + kPresetNameSize, 0);
    std::memcpy(Label.data(), name.data(), std::min<size_t>(name.size(), kPresetNameSize - 1));
}

void ReadPresetRecords(TByteStream& stream, TPresetRecordList& list) {
    while (stream.Position() < stream.Size()) {
        // A code or record kind cut short at the end of the stream starts no record.
        uint8_t code[4];
        if (stream.Read(code, 4) < 4) break;
        if (DecodeBig(code) != kPresetMagic) continue;
        uint8_t head[8];
        if (stream.Read(head, 8) < 8) break;

        TPresetRecord record;
        record.ByteSize = int32_t(DecodeBig(head));
        record.FxMagic = DecodeBig(head + 4);
        switch (record.FxMagic) {
        case kBankMagic:
            ReadHeaderTail(stream, record);
            // The reserved area is passed over, not kept.
            stream.SetPosition(stream.Position() + kBankReservedSize);
            break;
        case kProgramMagic:
            ReadHeaderTail(stream, record);
            ReadLabel(stream, record);
            ReadValues(stream, record);
            break;
        case kProgramChunkMagic:
            ReadHeaderTail(stream, record);
            ReadLabel(stream, record);
            ReadChunk(stream, record, true);
            break;
        case kBankChunkMagic:
            ReadHeaderTail(stream, record);
            ReadLabel(stream, record);
            ReadChunk(stream, record, false);
            break;
        default:
            continue;
        }
        list.push_back(std::move(record));
    }
}

void WritePresetRecords(TByteStream& stream, TPresetRecordList& list, bool freeRecords) {
    struct TFreeAfter {
        TPresetRecordList& list;
        bool active;
        ~TFreeAfter() {
            if (active) FreePresetRecords(list);
        }
    } freeAfter{list, freeRecords};

    for (const TPresetRecord& record : list) {
        for (uint32_t value :
             {record.ChunkMagic, uint32_t(record.ByteSize), record.FxMagic, uint32_t(record.Version),
              uint32_t(record.FxId), uint32_t(record.FxVersion), uint32_t(record.Count)})
            WriteBig(stream, value);
        switch (record.FxMagic) {
        case kProgramMagic:
            stream.WriteBuffer(record.Label.data(), kPresetNameSize);
            for (float value : record.Values)
                WriteBigFloat(stream, value);
            break;
        case kProgramChunkMagic:
        case kBankChunkMagic:
            stream.WriteBuffer(record.Label.data(), record.LabelSize());
            WriteBig(stream, uint32_t(CheckedSize(int64_t(record.Chunk.size()))));
            stream.WriteBuffer(record.Chunk.data(), int64_t(record.Chunk.size()));
            break;
        case kBankMagic:
            stream.WriteBuffer(record.Label.data(), kBankReservedSize);
            break;
        default:
            break;
        }
    }
}

void FreePresetRecords(TPresetRecordList& list) {
    list.clear();
    list.shrink_to_fit();
}

TPresetRecord MakeProgramRecord(int32_t fxId, int32_t fxVersion, const std::string& name,
                                std::vector<float> values) {
    TPresetRecord record = Header(kProgramMagic, 48 + 4 * int64_t(values.size()), fxId, fxVersion,
                                  CheckedSize(int64_t(values.size())));
    record.SetName(name);
    record.Values = std::move(values);
    return record;
}

TPresetRecord MakeProgramChunkRecord(int32_t fxId, int32_t fxVersion, const std::string& name,
                                     std::vector<uint8_t> chunk) {
    TPresetRecord record = Header(kProgramChunkMagic, 52 + int64_t(chunk.size()), fxId, fxVersion, 1);
    record.SetName(name);
    record.Chunk = std::move(chunk);
    return record;
}

TPresetRecord MakeBankRecord(int32_t fxId, int32_t fxVersion, int32_t numPrograms, int32_t numParams) {
    const int64_t programSize = 56 + 4 * int64_t(std::max(numParams, 0));
    const int64_t programs = std::max(numPrograms, 0);
    if (programs > 0 && programSize > INT32_MAX / programs) CheckedSize(int64_t(INT32_MAX) + 1);
    return Header(kBankMagic, 148 + programs * programSize, fxId, fxVersion, numPrograms);
}

TPresetRecord MakeBankChunkRecord(int32_t fxId, int32_t fxVersion, int32_t numPrograms,
                                  std::vector<uint8_t> chunk) {
    TPresetRecord record = Header(kBankChunkMagic, 152 + int64_t(chunk.size()), fxId, fxVersion, numPrograms);
    record.Chunk = std::move(chunk);
    return record;
}

} // namespace sidecar::vst2
