#pragma once
// A plug-in model for the fuzzers: small counts taken from the input's first bytes, and an
// abort() for every call the formats must never make (an index the plug-in does not have, a
// chunk larger than the input, a name longer than its field).
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vst2/formats/presetfile.h"
#include "vst2/formats/vst2state.h"

namespace sidecar::fuzz {

inline void Require(bool condition) {
    if (!condition) std::abort();
}

class TFuzzPlugin : public vst2::IVst2StateTarget, public vst2::IVst2PresetTarget {
public:
    // config: bit 0 chunks, bit 1 VST 1.x, bit 2 option 6, bit 3 option 2, bits 4-6 current program.
    TFuzzPlugin(uint8_t config, uint8_t counts, size_t inputSize)
        : chunks_((config & 1) != 0), vst1_((config & 2) != 0), programs_(counts & 7),
          params_((counts >> 4) & 7), inputSize_(inputSize),
          values_(size_t(programs_ > 0 ? programs_ : 1), std::vector<float>(size_t(params_))),
          names_(values_.size()) {
        options_[6] = (config & 4) != 0;
        options_[2] = (config & 8) != 0;
        current_ = programs_ > 0 ? (config >> 4) % programs_ : 0;
    }

    bool UsesChunks() override { return chunks_; }
    int ParamCount() override { return params_; }
    int ProgramCount() override { return programs_; }
    int CurrentProgram() override { return current_; }
    void SwitchProgram(int index) override {
        Require(index >= 0 && index < int(values_.size()));
        current_ = index;
    }
    std::string GetProgramName(int index) override {
        Require(index >= 0 && index < int(names_.size()));
        return names_[size_t(index)];
    }
    void WriteProgramName(int index, const std::string& name) override {
        Require(index >= 0 && index < int(names_.size()) && name.size() <= 27);
        names_[size_t(index)] = name;
    }
    float GetParamValue(int index) override {
        Require(index >= 0 && index < params_);
        return values_[size_t(current_)][size_t(index)];
    }
    void SetParamValue(int index, bool, float value, bool) override {
        Require(index >= 0 && index < params_);
        values_[size_t(current_)][size_t(index)] = value;
    }
    int32_t GetChunk(bool, const void** data) override {
        *data = chunk_.data();
        return int32_t(chunk_.size());
    }
    void SetChunk(bool, const void* data, int32_t size) override {
        Require(chunks_ || allowForeignChunk_);
        Require(size >= 0 && size_t(size) <= inputSize_);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        chunk_.assign(bytes, bytes + size);
    }

    bool IsVst1() override { return vst1_; }
    std::string DisplayName() override { return "Fuzz"; }
    bool GetOption(int index) override { return options_.at(size_t(index)); }
    void SetOption(int index, bool value) override { options_.at(size_t(index)) = value; }
    std::string ReadCurrentProgramName() override { return names_[size_t(current_)]; }
    void BeginSetProgram() override { ++bracket_; }
    void EndSetProgram() override { --bracket_; }
    void BeginChunkSave() override {}
    void EndChunkSave() override {}
    void BeginLoading() override { loading_ = true; }
    void EndLoading() override { loading_ = false; }
    void LogTrace(const std::string&, int) override {}
    void NotifyProgramsChanged() override {}
    void ShowMessage(const std::string&, int) override { ++messages_; }
    void ShowCrashAdvice(const std::string&) override { ++messages_; }

    bool CheckPresetId(int32_t id) override { return id == 0x41626364 || id == 0; }
    void ShowPresetWarning(const std::string&) override {}

    // After a load: the bracket is closed and loading has ended.
    void CheckSettled() const { Require(bracket_ == 0 && !loading_); }
    int Messages() const { return messages_; }
    bool allowForeignChunk_ = false;

private:
    bool chunks_, vst1_;
    int programs_, params_;
    size_t inputSize_;
    std::vector<std::vector<float>> values_;
    std::vector<std::string> names_;
    std::vector<uint8_t> chunk_;
    std::array<bool, 10> options_{false, true, true, false, false, false, false, false, true, true};
    int current_ = 0;
    int bracket_ = 0;
    bool loading_ = false;
    int messages_ = 0;
};

} // namespace sidecar::fuzz
