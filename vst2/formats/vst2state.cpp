#include "vst2/formats/vst2state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace sidecar::vst2 {

namespace {

constexpr int kWarningStyle = 48; // MB_ICONEXCLAMATION

const char* const kRetrievingError = "Error|There was an error retrieving the settings from the VST plugin "
                                     "\"%s\". Its settings will not be saved.";
const char* const kWritingError = "Error|There was an error writing the settings for the vst plugin "
                                  "\"%s\".\r\nThe settings may not have been saved.";
const char* const kSendingError = "Error|There was an error sending the settings to the vst plugin "
                                  "\"%s\".\r\nThe settings have not been loaded.";
const char* const kReadingError = "Error|There was an error reading the settings for the plugin "
                                  "\"%s\".\r\nYou can continue working, but the settings are not loaded.";
const char* const kLoadingError = "Error|There was an error loading the settings for the plugin "
                                  "\"%s\".\r\nIts settings are not loaded.";

// The plug-in's name goes in as it is: it may hold a '%' of its own.
std::string WithName(const char* pattern, const std::string& name) {
    std::string text = pattern;
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

std::string Printed(const char* pattern, int a, int b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

int64_t Remaining(const TByteStream& stream) {
    return std::max<int64_t>(0, stream.Size() - stream.Position());
}

void WriteInt(TByteStream& stream, int32_t value) {
    uint32_t v = uint32_t(value);
    uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    stream.WriteBuffer(bytes, 4);
}

void WriteFloat(TByteStream& stream, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteInt(stream, int32_t(bits));
}

int32_t DecodeInt(const uint8_t* b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

float DecodeFloat(const uint8_t* b) {
    uint32_t bits = uint32_t(DecodeInt(b));
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Every field is read whole: a field that the data does not hold is a damaged state, not a value
// to keep from before.
int32_t ReadInt(TByteStream& stream) {
    uint8_t bytes[4];
    stream.ReadBuffer(bytes, 4);
    return DecodeInt(bytes);
}

// Before a block of count × itemSize bytes is allocated: the data must hold it.
void RequireData(const TByteStream& stream, int64_t count, int64_t itemSize) {
    if (count < 0 || count > Remaining(stream) / itemSize)
        throw EStreamReadError("State shorter than it claims");
}

void WriteName(TByteStream& stream, const std::string& name) {
    char field[kStateNameSize] = {};
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), kStateNameSize - 1));
    stream.WriteBuffer(field, kStateNameSize);
}

std::string ReadName(TByteStream& stream) {
    char field[kStateNameSize];
    stream.ReadBuffer(field, kStateNameSize);
    return std::string(field, std::find(field, field + kStateNameSize - 1, '\0'));
}

void SaveParameters(TByteStream& stream, IVst2StateTarget& target, bool chunkPlugin) {
    const int numParams = std::max(0, target.ParamCount());
    const int numPrograms = target.ProgramCount();
    const bool vst1 = target.IsVst1();
    const int current = target.CurrentProgram();
    const bool outOfRange = current < 0 || current >= numPrograms;
    WriteInt(stream, vst1 || outOfRange ? 0 : current);

    std::vector<std::string> names;
    if (target.GetOption(kOptionNoBackups)) {
        const int programs = vst1 ? 1 : std::max(1, numPrograms);
        const int64_t count = chunkPlugin ? 0 : int64_t(numParams) * programs;
        if (count > INT32_MAX) throw EStreamWriteError("Too many parameter values");
        WriteInt(stream, int32_t(count));
        if (count > 0) {
            TProgramReturn back(target, current, TProgramReturn::TWhen::Moved);
            for (int p = 0; p < programs; ++p) {
                if (programs > 1) target.SwitchProgram(p);
                names.push_back(vst1 ? target.ReadCurrentProgramName() : target.GetProgramName(p));
                for (int i = 0; i < numParams; ++i)
                    WriteFloat(stream, target.GetParamValue(i));
            }
            back.Now();
        }
    } else {
        WriteInt(stream, numParams);
        for (int i = 0; i < numParams; ++i)
            WriteFloat(stream, target.GetParamValue(i));
        names.push_back(target.GetProgramName(current));
    }
    WriteInt(stream, int32_t(names.size()));
    for (const std::string& name : names)
        WriteName(stream, name);
}

// The parameter section of a load: values, names and for marker -5 the program after them.
void LoadParameters(TByteStream& stream, IVst2StateTarget& target, int32_t marker, int64_t count, bool keep,
                    int& program) {
    const bool vst1 = target.IsVst1();
    const int numParams = std::max(0, target.ParamCount());
    const int numPrograms = target.ProgramCount();
    auto inRange = [&](int32_t p) { return p < 0 || p >= numPrograms ? 0 : p; };

    if (marker <= kOldestMarkerWithFlags && target.CurrentProgram() != program && !vst1)
        target.SwitchProgram(program);
    const bool all = count == int64_t(numParams) * std::max(0, numPrograms);
    if (all && target.CurrentProgram() != 0) target.SwitchProgram(0);

    RequireData(stream, count, 4);
    std::vector<uint8_t> bytes(size_t(count) * 4);
    stream.ReadBuffer(bytes.data(), count * 4);
    std::vector<float> values(static_cast<size_t>(count));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = DecodeFloat(&bytes[i * 4]);
    if (vst1) values.resize(std::min<size_t>(values.size(), numParams));
    int j = 0;
    for (float value : values) {
        if (j >= numParams) {
            if (!all) continue;
            target.SwitchProgram(target.CurrentProgram() + 1);
            j = 0;
        }
        target.SetParamValue(j, false, value, false);
        ++j;
    }

    // States end after the values when there was nothing more to store.
    const int32_t names = Remaining(stream) >= 4 ? ReadInt(stream) : 0;
    if (names > 0) {
        const bool perProgram = keep || marker > kOldestMarkerWithFlags;
        const int32_t toRead = perProgram ? names : 1;
        RequireData(stream, toRead, kStateNameSize);
        std::vector<std::string> read;
        for (int32_t k = 0; k < toRead; ++k)
            read.push_back(ReadName(stream));
        if (!perProgram) {
            target.WriteProgramName(program, read[0]);
        } else {
            // A name for a program the plug-in does not have would select that program first.
            for (int32_t k = 0; k < toRead && k < numPrograms; ++k)
                target.WriteProgramName(k, read[size_t(k)]);
        }
    }
    if (marker == -5 && Remaining(stream) >= 4) program = inRange(ReadInt(stream));
}

// Load steps 2 to 11; returns early for an empty state, throws on damaged data.
void LoadSteps(TByteStream& stream, IVst2StateTarget& target) {
    const int saved = target.CurrentProgram();
    if (saved != 0) target.SwitchProgram(0);
    bool keep = target.GetOption(kOptionNoBackups);
    target.SetOption(kOptionNoBackups, true); // no backup taken or restored in between

    const int32_t marker = ReadInt(stream);
    if (marker == kEmptyStateMarker || marker < kStateMarker) return;
    if (marker <= kOldestMarkerWithFlags) {
        uint8_t flags;
        stream.ReadBuffer(&flags, 1);
        keep = (flags & kStateFlagNoBackups) != 0;
        target.SetOption(kOptionCycle, (flags & kStateFlagCycleClear) == 0);
        target.SetOption(kOptionProgramCheck, true);
    }

    const int numPrograms = target.ProgramCount();
    auto inRange = [&](int32_t p) { return p < 0 || p >= numPrograms ? 0 : p; };
    int64_t size = marker < 0 ? INT32_MAX : -1;
    if (marker <= -5) size = ReadInt(stream);
    if (marker == -7 && size == 0 && target.UsesChunks()) ReadInt(stream); // unused since
    int program = saved;
    if (marker <= kOldestMarkerWithFlags) program = inRange(ReadInt(stream));

    if (size > 0) {
        if (marker == -5 || marker == -4) program = inRange(ReadInt(stream));
        if (marker >= -4 && marker <= -1) size = ReadInt(stream);
        if (size > 0) {
            RequireData(stream, size, 1);
            std::vector<uint8_t> chunk(static_cast<size_t>(size));
            stream.ReadBuffer(chunk.data(), size);
            try {
                if (marker == kOldestMarkerWithFlags && !keep) {
                    target.SwitchProgram(program);
                    target.SetChunk(false, chunk.data(), int32_t(size));
                } else {
                    target.SetChunk(true, chunk.data(), int32_t(size));
                }
            } catch (const std::exception& e) {
                target.LogTrace(std::string("EXCEPTION while sending the chunk: ") + e.what(), 0);
                target.ShowMessage(WithName(kSendingError, target.DisplayName()), kWarningStyle);
            }
        }
    }

    int64_t count = marker;
    if (marker == -2 || (marker <= -5 && size <= 0)) count = ReadInt(stream);
    if (count >= 0) {
        target.BeginSetProgram();
        try {
            LoadParameters(stream, target, marker, count, keep, program);
        } catch (...) {
            // The plug-in must not be left inside a begin/end bracket.
            try {
                target.EndSetProgram();
            } catch (...) {
            }
            throw;
        }
        target.EndSetProgram();
    }

    if (target.CurrentProgram() != program && !target.IsVst1()) target.SwitchProgram(program);
    target.SetOption(kOptionNoBackups, keep);
    target.NotifyProgramsChanged();
}

} // namespace

bool SaveVst2State(TByteStream& stream, IVst2StateTarget& target) {
    target.LogTrace("TVSTPlugin - SAVE", +1);
    const int64_t start = stream.Position();
    const bool chunkPlugin = target.UsesChunks();
    uint8_t flags = 0;
    if (target.GetOption(kOptionNoBackups)) flags |= kStateFlagNoBackups;
    if (!target.GetOption(kOptionCycle)) flags |= kStateFlagCycleClear;
    if (target.GetOption(kOptionProgramCheck)) flags |= kStateFlagProgramCheck;
    if (chunkPlugin) flags |= kStateFlagChunks;
    WriteInt(stream, kStateMarker);
    stream.WriteBuffer(&flags, 1);

    if (!chunkPlugin) {
        WriteInt(stream, 0);
    } else {
        std::vector<uint8_t> chunk;
        target.BeginChunkSave();
        try {
            chunk = CopyChunk(target, true);
        } catch (...) {
            target.EndChunkSave();
            target.ShowCrashAdvice(WithName(kRetrievingError, target.DisplayName()));
            return false;
        }
        target.EndChunkSave();
        const int32_t size = int32_t(chunk.size());
        target.LogTrace(Printed("offset=%.5d size=%d", int(stream.Position() - start), size), 0);
        WriteInt(stream, size);
        if (size > 0) {
            WriteInt(stream, target.CurrentProgram());
            target.LogTrace(Printed("offset=%.5d", int(stream.Position() - start)), 0);
            try {
                stream.WriteBuffer(chunk.data(), size);
            } catch (const EStreamWriteError&) {
                // The size and program are written but no chunk: mark the state as one without
                // content, so that a load neither reads a chunk that is not there nor fails.
                stream.SetPosition(start);
                WriteInt(stream, kEmptyStateMarker);
                target.ShowMessage(WithName(kWritingError, target.DisplayName()), kWarningStyle);
                target.LogTrace("Finished (SAVE)", -1);
                return false;
            }
            target.LogTrace(Printed("offset=%.5d size written=%d", int(stream.Position() - start), size), 0);
            target.LogTrace("Finished (SAVE)", -1);
            return true;
        }
    }
    SaveParameters(stream, target, chunkPlugin);
    target.LogTrace("Finished (SAVE)", -1);
    return true;
}

bool LoadVst2State(TByteStream& stream, IVst2StateTarget& target) {
    target.BeginLoading();
    bool loaded = false;
    try {
        LoadSteps(stream, target);
        loaded = true;
    } catch (const EStreamReadError&) {
        target.ShowMessage(WithName(kReadingError, target.DisplayName()), kWarningStyle);
    } catch (const std::exception& e) {
        target.LogTrace(std::string("EXCEPTION while loading the state: ") + e.what(), 0);
        target.ShowCrashAdvice(WithName(kLoadingError, target.DisplayName()));
    } catch (...) {
        target.LogTrace("EXCEPTION while loading the state", 0);
        target.ShowCrashAdvice(WithName(kLoadingError, target.DisplayName()));
    }
    target.EndLoading();
    return loaded;
}

} // namespace sidecar::vst2
