#pragma once
// VST 2 preset files (FXP programs, FXB banks) as a list of records: each big-endian record
// begins with 'CcnK'. The reader scans forward in steps of four bytes for record starts and keeps
// what it understands; a bank's programs follow it as records of their own.
//
// The reader is tolerant as the files in the wild need: a record cut short keeps what the stream
// holds and zeros in the header fields it lacks. It never allocates more than the stream holds,
// whatever a record claims.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/bytestream.h"
#include "util/fourcc.h"

namespace sidecar::vst2 {

constexpr uint32_t kPresetMagic = FourCC('C', 'c', 'n', 'K');
constexpr uint32_t kProgramMagic = FourCC('F', 'x', 'C', 'k');      // parameter values
constexpr uint32_t kProgramChunkMagic = FourCC('F', 'P', 'C', 'h'); // the plug-in's program chunk
constexpr uint32_t kBankMagic = FourCC('F', 'x', 'B', 'k');         // followed by 'FxCk' records
constexpr uint32_t kBankChunkMagic = FourCC('F', 'B', 'C', 'h');    // the plug-in's bank chunk

constexpr int kPresetNameSize = 28; // 27 characters and a NUL
constexpr int kBankReservedSize = 128;
constexpr int kPresetHeaderSize = 28; // the seven integers

struct TPresetRecord {
    // The seven integers, in host byte order.
    uint32_t ChunkMagic = kPresetMagic;
    int32_t ByteSize = 0; // as stored; not used when reading
    uint32_t FxMagic = 0;
    int32_t Version = 1;
    int32_t FxId = 0;
    int32_t FxVersion = 0;
    int32_t Count = 0; // 'FxCk': numParams; 'FPCh': 1; banks: numPrograms
    // The program name (first 28 bytes) or a bank's 128 reserved bytes.
    std::array<uint8_t, kBankReservedSize> Label{};
    std::vector<float> Values;  // 'FxCk': the values the file holds (at most Count)
    std::vector<uint8_t> Chunk; // 'FPCh', 'FBCh': the chunk the file holds

    bool IsBank() const { return FxMagic == kBankMagic || FxMagic == kBankChunkMagic; }
    int LabelSize() const { return IsBank() ? kBankReservedSize : kPresetNameSize; }
    std::string Name() const; // at most 27 characters
    void SetName(const std::string& name);
};

using TPresetRecordList = std::vector<TPresetRecord>;

// Appends every record found from the stream's position on.
void ReadPresetRecords(TByteStream& stream, TPresetRecordList& list);
// Writes the records in order; with freeRecords the list is emptied, also when a write fails.
void WritePresetRecords(TByteStream& stream, TPresetRecordList& list, bool freeRecords);
void FreePresetRecords(TPresetRecordList& list);

// The records a save writes, with byteSize as the published format counts it. They throw
// std::length_error when a size does not fit the format's 32 bits.
TPresetRecord MakeProgramRecord(int32_t fxId, int32_t fxVersion, const std::string& name,
                                std::vector<float> values);
TPresetRecord MakeProgramChunkRecord(int32_t fxId, int32_t fxVersion, const std::string& name,
                                     std::vector<uint8_t> chunk);
// Its numPrograms 'FxCk' records of numParams values each follow it in the list.
TPresetRecord MakeBankRecord(int32_t fxId, int32_t fxVersion, int32_t numPrograms, int32_t numParams);
TPresetRecord MakeBankChunkRecord(int32_t fxId, int32_t fxVersion, int32_t numPrograms,
                                  std::vector<uint8_t> chunk);

} // namespace sidecar::vst2
