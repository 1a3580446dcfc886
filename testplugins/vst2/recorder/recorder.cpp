// The recording test plug-in. Every call it receives becomes one text line in the file named by
// SIDECAR_RECORDER_LOG; how it answers is read from environment variables when its entry point
// runs (one instance at a time):
//   SIDECAR_RECORDER_INPUTS / _OUTPUTS   channel counts (2 / 2)
//   SIDECAR_RECORDER_PINS                "none" (no pin properties), "stereo" (stereo flags, L and R)
//                                        or "mono" (every channel its own pin, "In k" / "Out k")
//   SIDECAR_RECORDER_FLAGS               AEffect.flags (effFlagsCanReplacing)
//   SIDECAR_RECORDER_CATEGORY, _VERSION  effGetPlugCategory (1), effGetVstVersion (2400)
//   SIDECAR_RECORDER_NAME                effGetEffectName ("Recorder"; "-" answers an empty name)
//   SIDECAR_RECORDER_PARAMS, _PROGRAMS   counts (4, 3); SIDECAR_RECORDER_INDEXED=0: no indexed names
//   SIDECAR_RECORDER_UNIQUE              uniqueID; SIDECAR_RECORDER_DELAY initialDelay
//   SIDECAR_RECORDER_MIDI=0              effCanDo "receiveVstMidiEvent" answers -1
//   SIDECAR_RECORDER_DISPLAY=garbled     parameter display "-----" and fourteen DEL characters
//   SIDECAR_RECORDER_LONGTEXT=1          names written without terminator, 600 characters long
//   SIDECAR_RECORDER_SHELL               "101=A;102=B": effShellGetNextPlugin answers, then 0
//   SIDECAR_RECORDER_ASK_AT_ENTRY=1      asks the host from the entry point and logs the answers
//   SIDECAR_RECORDER_OPEN_UPDATE=1       sends audioMasterUpdateDisplay from inside effOpen
//   SIDECAR_RECORDER_PROGRAM_PARAMS=1    every program keeps its own values; setParameter edits the
//                                        current program in place (program p, parameter i: p + i / 10)
//   SIDECAR_RECORDER_CHUNK=N             uses chunks: the bank chunk is N bytes, byte k = k * 7 + 1;
//                                        the program chunk is the current program's values
//   SIDECAR_RECORDER_RAISE               "getchunk", "setchunk", "getprogramname" or "editopen": that call
//   raises a
//                                        structured exception
//   SIDECAR_RECORDER_CHUNK_UPDATE=1      effGetChunk and effSetChunk send audioMasterUpdateDisplay
//   SIDECAR_RECORDER_EDITOR              "top,left,bottom,right": has an editor whose effEditGetRect
//                                        answers that rectangle; "none": an editor without a rectangle
//   SIDECAR_RECORDER_EDITOR_FOCUS=1      effEditOpen puts a control into the parent and focuses it
// Program names start as "Program N" and effSetProgramName renames the current program.
// "VstPluginMain" and "main" log which of them created the instance.
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vst2/vst2abi.h"

using namespace sidecar::vst2;

namespace {

struct TShellEntry {
    int32_t Id;
    std::string Name;
};

struct TRecorder {
    AEffect Effect{};
    audioMasterCallback Host = nullptr;
    FILE* Log = nullptr;
    std::string PinMode;
    int32_t Category = 1;
    int32_t Version = 2400;
    std::string Name;
    bool IndexedNames = true;
    bool ReceivesMidi = true;
    bool GarbledDisplay = false;
    bool LongText = false;
    bool OpenUpdate = false;
    bool ProgramParams = false;
    int32_t ChunkSize = 0;
    std::string Raise;
    bool ChunkUpdate = false;
    std::string Editor;
    ERect EditorRect{};
    bool EditorFocus = false;
    std::vector<float> Params;
    std::vector<std::vector<float>> ProgramValues; // with ProgramParams
    std::vector<std::string> ProgramNames;
    std::vector<uint8_t> Chunk;
    int Program = 0;
    std::vector<TShellEntry> Shell;
    size_t NextShell = 0;
};

TRecorder* Recorder = nullptr;

std::string Env(const char* name, const char* fallback) {
    char value[1024];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    if (length == 0 || length >= sizeof value) return fallback;
    return std::string(value, length);
}

int32_t EnvInt(const char* name, int32_t fallback) {
    std::string text = Env(name, "");
    return text.empty() ? fallback : int32_t(std::strtoul(text.c_str(), nullptr, 0));
}

void Line(const char* format, ...) {
    if (!Recorder || !Recorder->Log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(Recorder->Log, format, args);
    va_end(args);
    std::fputc('\n', Recorder->Log);
    std::fflush(Recorder->Log);
}

void WriteText(void* ptr, const std::string& text) {
    if (!ptr) return;
    if (Recorder->LongText) {
        std::memset(ptr, 'x', 600); // no terminator, past the 512 bytes the host promised
        return;
    }
    std::strcpy(static_cast<char*>(ptr), text.c_str());
}

VstIntPtr Ask(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    return Recorder->Host(&Recorder->Effect, opcode, index, value, ptr, opt);
}

bool ValidProgram(int program) {
    return program >= 0 && size_t(program) < Recorder->ProgramNames.size();
}

// The values setParameter and getParameter work on.
std::vector<float>& Values() {
    TRecorder& r = *Recorder;
    if (r.ProgramParams && r.Program >= 0 && size_t(r.Program) < r.ProgramValues.size())
        return r.ProgramValues[size_t(r.Program)];
    return r.Params;
}

// Foreign code may not throw at its host: a fault is a structured exception of its own code.
void RaiseIfAsked(const char* call) {
    if (Recorder->Raise != call) return;
    Line("raise %s", call);
    RaiseException(0xE0524352, 0, 0, nullptr);
}

VstIntPtr GetChunk(int32_t index, void* ptr) {
    TRecorder& r = *Recorder;
    RaiseIfAsked("getchunk");
    if (r.ChunkUpdate) Line("answer updateDisplay %d", int(Ask(audioMasterUpdateDisplay, 0, 0, nullptr, 0)));
    if (!ptr) return 0;
    if (index == 0) {
        r.Chunk.resize(size_t(r.ChunkSize));
        for (size_t k = 0; k < r.Chunk.size(); ++k)
            r.Chunk[k] = uint8_t(k * 7 + 1);
    } else {
        const std::vector<float>& values = Values();
        r.Chunk.resize(values.size() * 4);
        if (!values.empty()) std::memcpy(r.Chunk.data(), values.data(), r.Chunk.size());
    }
    *static_cast<void**>(ptr) = r.Chunk.empty() ? nullptr : r.Chunk.data();
    return VstIntPtr(r.Chunk.size());
}

VstIntPtr SetChunk(int32_t index, VstIntPtr size, void* ptr) {
    RaiseIfAsked("setchunk");
    if (Recorder->ChunkUpdate)
        Line("answer updateDisplay %d", int(Ask(audioMasterUpdateDisplay, 0, 0, nullptr, 0)));
    const auto* bytes = static_cast<const uint8_t*>(ptr);
    Line("chunk %s %d first=%d last=%d", index == 0 ? "bank" : "program", int(size),
         bytes && size > 0 ? bytes[0] : -1, bytes && size > 0 ? bytes[size - 1] : -1);
    if (index == 1 && bytes) {
        std::vector<float>& values = Values();
        std::memcpy(values.data(), bytes, std::min(values.size() * 4, size_t(size)));
    }
    return 1;
}

void AskAtEntry() {
    Line("answer currentId %d", int(Ask(audioMasterCurrentId, 0, 0, nullptr, 0)));
    Line("answer tempoAt %d", int(Ask(audioMasterTempoAt, 0, 0, nullptr, 0)));
    const char* texts[] = {"sendVstEvents", "receiveVstEvents", "noSuchCapability"};
    for (const char* text : texts)
        Line("answer canDo %s %d", text, int(Ask(audioMasterCanDo, 0, 0, const_cast<char*>(text), 0)));
    auto* time = reinterpret_cast<VstTimeInfo*>(Ask(audioMasterGetTime, 0, 0, nullptr, 0));
    if (time) Line("answer time flags=%x rate=%g", time->flags, time->sampleRate);
}

void LogEvents(const VstEvents* events) {
    if (!events) {
        Line("events null");
        return;
    }
    Line("events %d", events->numEvents);
    for (int i = 0; i < events->numEvents; ++i) {
        const auto* e = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
        Line("event type=%d size=%d delta=%d flags=%d midi=%02x %02x %02x detune=%d offvel=%d", e->type,
             e->byteSize, e->deltaFrames, e->flags, uint8_t(e->midiData[0]), uint8_t(e->midiData[1]),
             uint8_t(e->midiData[2]), int(e->detune), int(uint8_t(e->noteOffVelocity)));
    }
}

VstIntPtr AnswerPin(int32_t index, void* ptr, bool isInput) {
    if (!ptr) return 0;
    auto* props = static_cast<VstPinProperties*>(ptr);
    if (Recorder->PinMode == "mono") {
        std::snprintf(props->label, sizeof props->label, "%s %d", isInput ? "In" : "Out", int(index));
        props->flags = kVstPinIsActive;
        return 1;
    }
    if (Recorder->PinMode != "stereo") return 0;
    std::strcpy(props->label, index % 2 == 0 ? "L" : "R");
    props->flags = kVstPinIsActive | kVstPinIsStereo;
    return 1;
}

VstIntPtr __cdecl Dispatcher(AEffect*, int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    TRecorder& r = *Recorder;
    Line("dispatcher %d %d %d %g", opcode, index, int(value), double(opt));
    switch (opcode) {
    case effOpen:
        if (r.OpenUpdate)
            Line("answer updateDisplay %d", int(Ask(audioMasterUpdateDisplay, 0, 0, nullptr, 0)));
        return 0;
    case effClose:
        return 0;
    case effEditGetRect:
        if (!ptr || r.Editor == "none") return 0;
        *static_cast<ERect**>(ptr) = &r.EditorRect;
        return 1;
    case effEditOpen: {
        HWND parent = static_cast<HWND>(ptr);
        Line("editOpen parent=%d", parent && IsWindow(parent) ? 1 : 0);
        RaiseIfAsked("editopen");
        if (r.EditorFocus && parent) {
            HWND control = CreateWindowExA(0, "BUTTON", "focus", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 40,
                                           20, parent, nullptr, GetModuleHandleA(nullptr), nullptr);
            SetFocus(control);
            Line("editOpen focused=%d", control && GetFocus() == control ? 1 : 0);
        }
        return 1;
    }
    case effSetProgram:
        r.Program = int(value);
        return 0;
    case effGetProgram:
        return r.Program;
    case effGetProgramName:
        RaiseIfAsked("getprogramname");
        WriteText(ptr, ValidProgram(r.Program) ? r.ProgramNames[size_t(r.Program)] : "");
        return 0;
    case effSetProgramName:
        if (ptr && ValidProgram(r.Program)) r.ProgramNames[size_t(r.Program)] = static_cast<const char*>(ptr);
        return 0;
    case effGetProgramNameIndexed:
        if (!r.IndexedNames || !ValidProgram(index)) return 0;
        WriteText(ptr, r.ProgramNames[size_t(index)]);
        return 1;
    case effGetChunk:
        return GetChunk(index, ptr);
    case effSetChunk:
        return SetChunk(index, value, ptr);
    case effGetParamName:
        WriteText(ptr, "Param " + std::to_string(index));
        return 0;
    case effGetParamLabel:
        WriteText(ptr, "dB");
        return 0;
    case effGetParamDisplay:
        if (r.GarbledDisplay)
            WriteText(ptr, std::string(5, '-') + std::string(14, char(127)));
        else
            WriteText(ptr, std::to_string(int(index)));
        return 0;
    case effProcessEvents:
        LogEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case effGetInputProperties:
        return AnswerPin(index, ptr, true);
    case effGetOutputProperties:
        return AnswerPin(index, ptr, false);
    case effGetPlugCategory:
        return r.Category;
    case effGetEffectName:
        WriteText(ptr, r.Name);
        return 1;
    case effGetVendorString:
        WriteText(ptr, "Recorder Vendor");
        return 1;
    case effCanDo:
        if (ptr && std::strcmp(static_cast<const char*>(ptr), "receiveVstMidiEvent") == 0)
            return r.ReceivesMidi ? 1 : -1;
        return 0;
    case effGetVstVersion:
        return r.Version;
    case effGetMidiKeyName: {
        auto* key = static_cast<MidiKeyName*>(ptr);
        if (!key) return 0;
        std::snprintf(key->keyName, sizeof key->keyName, "Key %d", key->thisKeyNumber);
        return 1;
    }
    case effShellGetNextPlugin:
        if (r.NextShell >= r.Shell.size()) return 0;
        if (ptr) std::strcpy(static_cast<char*>(ptr), r.Shell[r.NextShell].Name.c_str());
        return r.Shell[r.NextShell++].Id;
    default:
        return 0;
    }
}

void __cdecl SetParameter(AEffect*, int32_t index, float value) {
    Line("setParameter %d %g", index, double(value));
    std::vector<float>& values = Values();
    if (index >= 0 && size_t(index) < values.size()) values[size_t(index)] = value;
}

float __cdecl GetParameter(AEffect*, int32_t index) {
    Line("getParameter %d", index);
    std::vector<float>& values = Values();
    return index >= 0 && size_t(index) < values.size() ? values[size_t(index)] : 0.0f;
}

// Touches every channel it declares, as a real plug-in would: the outputs get the matching input.
void Touch(float** inputs, float** outputs, int32_t frames) {
    for (int c = 0; c < Recorder->Effect.numOutputs; ++c)
        for (int i = 0; i < frames; ++i)
            outputs[c][i] = c < Recorder->Effect.numInputs ? inputs[c][i] : 0.0f;
}

void __cdecl ProcessReplacing(AEffect*, float** inputs, float** outputs, int32_t frames) {
    Line("processReplacing %d", frames);
    Touch(inputs, outputs, frames);
}

void __cdecl ProcessAccumulating(AEffect*, float** inputs, float** outputs, int32_t frames) {
    Line("process %d", frames);
    Touch(inputs, outputs, frames);
}

void __cdecl ProcessPins(AEffect*, float* input, float* output, int32_t frames) {
    Line("processPins %d in=%d out=%d", frames, input != nullptr, output != nullptr);
}

std::vector<TShellEntry> ShellEntries(const std::string& text) {
    std::vector<TShellEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string item = text.substr(start, end - start);
        size_t equals = item.find('=');
        if (equals != std::string::npos)
            entries.push_back({int32_t(std::strtol(item.c_str(), nullptr, 10)), item.substr(equals + 1)});
        start = end + 1;
    }
    return entries;
}

AEffect* Create(audioMasterCallback host, const char* entryName) {
    if (Recorder && Recorder->Log) std::fclose(Recorder->Log);
    delete Recorder;
    Recorder = new TRecorder;
    TRecorder& r = *Recorder;
    r.Host = host;
    std::string logPath = Env("SIDECAR_RECORDER_LOG", "");
    if (!logPath.empty()) r.Log = std::fopen(logPath.c_str(), "a");
    r.PinMode = Env("SIDECAR_RECORDER_PINS", "none");
    r.Category = EnvInt("SIDECAR_RECORDER_CATEGORY", 1);
    r.Version = EnvInt("SIDECAR_RECORDER_VERSION", 2400);
    r.Name = Env("SIDECAR_RECORDER_NAME", "Recorder");
    if (r.Name == "-") r.Name.clear();
    r.IndexedNames = EnvInt("SIDECAR_RECORDER_INDEXED", 1) != 0;
    r.ReceivesMidi = EnvInt("SIDECAR_RECORDER_MIDI", 1) != 0;
    r.GarbledDisplay = Env("SIDECAR_RECORDER_DISPLAY", "") == "garbled";
    r.LongText = EnvInt("SIDECAR_RECORDER_LONGTEXT", 0) != 0;
    r.OpenUpdate = EnvInt("SIDECAR_RECORDER_OPEN_UPDATE", 0) != 0;
    r.Shell = ShellEntries(Env("SIDECAR_RECORDER_SHELL", ""));
    r.ProgramParams = EnvInt("SIDECAR_RECORDER_PROGRAM_PARAMS", 0) != 0;
    r.ChunkSize = EnvInt("SIDECAR_RECORDER_CHUNK", 0);
    r.Raise = Env("SIDECAR_RECORDER_RAISE", "");
    r.ChunkUpdate = EnvInt("SIDECAR_RECORDER_CHUNK_UPDATE", 0) != 0;
    r.Editor = Env("SIDECAR_RECORDER_EDITOR", "");
    int top = 0, left = 0, bottom = 0, right = 0;
    std::sscanf(r.Editor.c_str(), "%d,%d,%d,%d", &top, &left, &bottom, &right);
    r.EditorRect = ERect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)};
    r.EditorFocus = EnvInt("SIDECAR_RECORDER_EDITOR_FOCUS", 0) != 0;

    AEffect& e = r.Effect;
    e.magic = kEffectMagic;
    e.dispatcher = Dispatcher;
    e.process = ProcessAccumulating;
    e.setParameter = SetParameter;
    e.getParameter = GetParameter;
    e.numPrograms = EnvInt("SIDECAR_RECORDER_PROGRAMS", 3);
    e.numParams = EnvInt("SIDECAR_RECORDER_PARAMS", 4);
    e.numInputs = EnvInt("SIDECAR_RECORDER_INPUTS", 2);
    e.numOutputs = EnvInt("SIDECAR_RECORDER_OUTPUTS", 2);
    e.flags = EnvInt("SIDECAR_RECORDER_FLAGS", effFlagsCanReplacing);
    if (r.ChunkSize > 0) e.flags |= effFlagsProgramChunks;
    if (!r.Editor.empty()) e.flags |= effFlagsHasEditor;
    e.initialDelay = EnvInt("SIDECAR_RECORDER_DELAY", 0);
    e.uniqueID = EnvInt("SIDECAR_RECORDER_UNIQUE", 0x52636472); // 'Rcdr'
    e.version = 1;
    e.processReplacing = ProcessReplacing;
    e.processDoubleReplacing = reinterpret_cast<void*>(ProcessPins);
    r.Params.assign(size_t(e.numParams > 0 && e.numParams <= 64 ? e.numParams : 0), 0.0f);
    const int programs = e.numPrograms > 0 && e.numPrograms <= 128 ? e.numPrograms : 0;
    for (int p = 0; p < programs; ++p) {
        r.ProgramNames.push_back("Program " + std::to_string(p));
        std::vector<float> values(r.Params.size());
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float(p) + float(i) / 10.0f;
        r.ProgramValues.push_back(values);
    }

    Line("entry %s", entryName);
    if (EnvInt("SIDECAR_RECORDER_ASK_AT_ENTRY", 0)) AskAtEntry();
    return &e;
}

} // namespace

extern "C" AEffect* VstPluginMain(audioMasterCallback host) {
    return Create(host, "VstPluginMain");
}

// Exported as "main" by recorder.def: the C++ name main is reserved for programs.
extern "C" AEffect* RecorderMain(audioMasterCallback host) {
    return Create(host, "main");
}
