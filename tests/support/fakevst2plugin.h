#pragma once
// A plug-in model behind the VST 2 format interfaces: programs of parameter values with names,
// a bank chunk and a program chunk, the options; every call that changes something or reaches
// the plug-in or the host is recorded in Calls, in order.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "vst2/formats/presetfile.h"
#include "vst2/formats/vst2state.h"

namespace sidecar::test {

class TFakeVst2Plugin : public vst2::IVst2StateTarget, public vst2::IVst2PresetTarget {
public:
    // programs × params values, value of program p, parameter i = p + i / 10; names "Program p".
    TFakeVst2Plugin(int programs, int params) : Values(size_t(programs), std::vector<float>(size_t(params))) {
        for (int p = 0; p < programs; ++p) {
            Names.push_back("Program " + std::to_string(p));
            for (int i = 0; i < params; ++i)
                Values[size_t(p)][size_t(i)] = float(p) + float(i) / 10;
        }
        NumParams = params;
    }

    std::vector<std::vector<float>> Values;
    std::vector<std::string> Names;
    int NumParams = 0;
    int Current = 0;
    bool Chunks = false;
    bool Vst1 = false;
    std::vector<uint8_t> BankChunk, ProgramChunk;
    bool ChunkIsNull = false;
    bool GetChunkRaises = false;
    bool SetChunkRaises = false;
    bool SetParamRaisesOther = false; // something that is not a std::exception
    std::array<bool, 10> Options{false, true, true, false, false, false, false, false, true, true};
    int32_t Id = 0x41626364;
    bool AnswerForIdZero = false;
    bool Loading = false, InChunkSave = false;
    std::vector<std::string> Calls;

    bool UsesChunks() override { return Chunks; }
    int ParamCount() override { return NumParams; }
    int ProgramCount() override { return int(Values.size()); }
    int CurrentProgram() override { return Current; }
    void SwitchProgram(int index) override {
        Calls.push_back("switch " + std::to_string(index));
        Current = index;
    }
    std::string GetProgramName(int index) override {
        return index >= 0 && index < ProgramCount() ? Names[size_t(index)] : "";
    }
    void WriteProgramName(int index, const std::string& name) override {
        Calls.push_back("name " + std::to_string(index) + " " + name);
        if (index >= 0 && index < ProgramCount()) Names[size_t(index)] = name;
    }
    float GetParamValue(int index) override { return Values.at(size_t(Current)).at(size_t(index)); }
    void SetParamValue(int index, bool refreshEditors, float value, bool notify) override {
        if (SetParamRaisesOther) throw 42;
        Calls.push_back("param " + std::to_string(index) + "=" + Text(value) +
                        (refreshEditors ? " refresh" : "") + (notify ? " notify" : ""));
        Values.at(size_t(Current)).at(size_t(index)) = value;
    }
    int32_t GetChunk(bool bank, const void** data) override {
        Calls.push_back(bank ? "get bank chunk" : "get program chunk");
        if (GetChunkRaises) throw std::runtime_error("Access violation");
        const std::vector<uint8_t>& chunk = bank ? BankChunk : ProgramChunk;
        *data = ChunkIsNull ? nullptr : chunk.data();
        return int32_t(chunk.size());
    }
    void SetChunk(bool bank, const void* data, int32_t size) override {
        Calls.push_back(std::string(bank ? "set bank chunk " : "set program chunk ") + std::to_string(size));
        if (SetChunkRaises) throw std::runtime_error("Access violation");
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        (bank ? BankChunk : ProgramChunk).assign(bytes, bytes + size);
    }

    bool IsVst1() override { return Vst1; }
    std::string DisplayName() override { return "Fake 100%s"; }
    bool GetOption(int index) override { return Options.at(size_t(index)); }
    void SetOption(int index, bool value) override {
        Calls.push_back("option " + std::to_string(index) + "=" + std::to_string(value));
        Options.at(size_t(index)) = value;
    }
    std::string ReadCurrentProgramName() override {
        Calls.push_back("read current name");
        return Names.at(size_t(Current));
    }
    void BeginSetProgram() override { Calls.push_back("begin set program"); }
    void EndSetProgram() override { Calls.push_back("end set program"); }
    void BeginChunkSave() override {
        Calls.push_back("begin chunk save");
        InChunkSave = true;
    }
    void EndChunkSave() override {
        Calls.push_back("end chunk save");
        InChunkSave = false;
    }
    void BeginLoading() override {
        Calls.push_back("begin loading");
        Loading = true;
    }
    void EndLoading() override {
        Calls.push_back("end loading");
        Loading = false;
    }
    void LogTrace(const std::string& text, int indent) override {
        Calls.push_back("log " + text + " " + std::to_string(indent));
    }
    void NotifyProgramsChanged() override { Calls.push_back("programs changed"); }
    void ShowMessage(const std::string& text, int style) override {
        Calls.push_back("message " + std::to_string(style) + " " + text);
    }
    void ShowCrashAdvice(const std::string& text) override { Calls.push_back("crash advice " + text); }

    bool CheckPresetId(int32_t id) override {
        Calls.push_back("check id " + std::to_string(id));
        return id == 0 ? AnswerForIdZero : id == Id;
    }
    void ShowPresetWarning(const std::string& text) override { Calls.push_back("warning " + text); }

    // Calls whose text starts with prefix.
    std::vector<std::string> CallsStarting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& call : Calls)
            if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
        return found;
    }

    static std::string Text(float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", double(value));
        return text;
    }
};

// Builds test data: little-endian (state) or big-endian (preset) integers and floats.
class TBytes {
public:
    explicit TBytes(bool bigEndian = false) : big_(bigEndian) {}
    TBytes& Int(int64_t value) {
        uint32_t v = uint32_t(value);
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i)));
        return *this;
    }
    TBytes& Code(const char* code) {
        bytes.insert(bytes.end(), code, code + 4);
        return *this;
    }
    TBytes& Float(float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return Int(bits);
    }
    TBytes& Byte(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    // text NUL-padded to size bytes
    TBytes& Text(const std::string& text, size_t size) {
        std::string field = text;
        field.resize(size, '\0');
        bytes.insert(bytes.end(), field.begin(), field.end());
        return *this;
    }
    TBytes& Fill(size_t count, uint8_t value) {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
    TBytes& Append(const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    TByteStream Stream() const {
        TByteStream stream;
        if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        return stream;
    }
    std::vector<uint8_t> bytes;

private:
    bool big_;
};

inline std::vector<uint8_t> Contents(const TByteStream& stream) {
    return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Size());
}

} // namespace sidecar::test
