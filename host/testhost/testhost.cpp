// sidecar-testhost: a small in-process VST 2 host. Built for both architectures from this one
// source: the 32-bit program loads a 32-bit plug-in directly (the reference run), the 64-bit one a
// 64-bit plug-in such as a shim copy; the tests compare what the two write. It renders blocks with
// time information, MIDI and parameter changes made from the audio loop, saves and loads chunks,
// and logs what the plug-in says and sends. Exit code 0 on success, 1 on failure, 2 on wrong usage.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include "host/testhost/testhostlog.h"
#include "host/testhost/testhostscript.h"
#include "host/testhost/testsignal.h"
#include "vst2/vst2abi.h"

using namespace sidecar::testhost;
using namespace sidecar::vst2;

namespace {

// What the host callback needs: one plug-in per process.
struct THostState {
    TLog* Log = nullptr;
    const TScript* Script = nullptr;
    int32_t Block = -1;
    bool Loading = true;
    VstTimeInfo Time{};
};
THostState gHost;

void LogEvents(const VstEvents* events) {
    if (!events) return;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = events->events[i];
        if (!event) continue;
        if (event->type == kVstMidiType) {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            gHost.Log->Line("midi block=%d frame=%d %s", gHost.Block, midi->deltaFrames,
                            HexBytes(reinterpret_cast<const uint8_t*>(midi->midiData), 3).c_str());
        } else if (event->type == kVstSysExType) {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
            if (sysex->dumpBytes <= 0 || sysex->dumpBytes > 65536 || !sysex->sysexDump) continue;
            gHost.Log->Line(
                "sysex block=%d %s frame=%d", gHost.Block,
                HexBytes(reinterpret_cast<const uint8_t*>(sysex->sysexDump), size_t(sysex->dumpBytes))
                    .c_str(),
                sysex->deltaFrames);
        }
    }
}

VstIntPtr __cdecl HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                               float opt) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterCurrentId:
        return gHost.Script->HasShellId ? gHost.Script->ShellId : 0;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gHost.Time);
    case audioMasterProcessEvents:
        LogEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case audioMasterAutomate:
        gHost.Log->Line("automate block=%d index=%d value=%.6f", gHost.Block, index, double(opt));
        return 0;
    case audioMasterIOChanged:
        if (effect)
            gHost.Log->Line("iochanged block=%d inputs=%d outputs=%d delay=%d", gHost.Block,
                            effect->numInputs, effect->numOutputs, effect->initialDelay);
        return 1;
    case audioMasterSizeWindow:
        gHost.Log->Line("sizewindow %d x %d", index, int(value));
        return 1;
    case audioMasterWantMidi:
        return 1;
    case audioMasterGetSampleRate:
        return gHost.Script->SampleRate;
    case audioMasterGetBlockSize:
        return gHost.Script->BlockSize;
    case audioMasterGetVendorString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Sidecar");
        return 1;
    case audioMasterGetProductString:
        if (ptr) std::strcpy(static_cast<char*>(ptr), "Sidecar Test Host");
        return 1;
    case audioMasterGetVendorVersion:
        return 1;
    case audioMasterCanDo: {
        const char* text = static_cast<const char*>(ptr);
        if (!text) return 0;
        for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                "receiveVstMidiEvent", "sizeWindow"})
            if (std::strcmp(text, yes) == 0) return 1;
        return 0;
    }
    case audioMasterGetCurrentProcessLevel:
        return gHost.Block >= 0 ? 2 : 1;
    default:
        return 0;
    }
}

std::string Text(AEffect* effect, int32_t opcode, int32_t index = 0) {
    char buffer[512] = {};
    effect->dispatcher(effect, opcode, index, 0, buffer, 0.0f);
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

void LogParameters(AEffect* effect, const char* when) {
    for (int32_t i = 0; i < effect->numParams; ++i)
        gHost.Log->Line("param.%s %d name=\"%s\" label=\"%s\" display=\"%s\" value=%.6f", when, i,
                        Printable(Text(effect, effGetParamName, i)).c_str(),
                        Printable(Text(effect, effGetParamLabel, i)).c_str(),
                        Printable(Text(effect, effGetParamDisplay, i)).c_str(),
                        double(effect->getParameter(effect, i)));
    gHost.Log->Line("program.%s current=%d name=\"%s\"", when,
                    int(effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0.0f)),
                    Printable(Text(effect, effGetProgramName)).c_str());
}

void LogIdentity(AEffect* effect) {
    constexpr int32_t kComparedFlags = effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth;
    gHost.Log->Line(
        "id unique=%08X version=%d params=%d programs=%d inputs=%d outputs=%d delay=%d flags=%08X",
        unsigned(effect->uniqueID), effect->version, effect->numParams, effect->numPrograms,
        effect->numInputs, effect->numOutputs, effect->initialDelay,
        unsigned(effect->flags & kComparedFlags));
    gHost.Log->Line("name \"%s\"", Printable(Text(effect, effGetEffectName)).c_str());
    gHost.Log->Line("vendor \"%s\"", Printable(Text(effect, effGetVendorString)).c_str());
    for (int32_t i = 0; i < effect->numPrograms; ++i) {
        char name[256] = {};
        if (effect->dispatcher(effect, effGetProgramNameIndexed, i, -1, name, 0.0f))
            gHost.Log->Line("program %d \"%s\"", i, Printable(name).c_str());
    }
}

bool SaveChunk(AEffect* effect, bool program, const std::string& path) {
    void* data = nullptr;
    VstIntPtr size = effect->dispatcher(effect, effGetChunk, program ? 1 : 0, 0, &data, 0.0f);
    if (size <= 0 || !data) {
        gHost.Log->Line("chunk.save %s none", program ? "program" : "bank");
        return path.empty();
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    gHost.Log->Line("chunk.save %s size=%d fnv=%08X", program ? "program" : "bank", int(size),
                    unsigned(Fnv1a(bytes, size_t(size))));
    return path.empty() || WriteWholeFile(path, bytes, size_t(size));
}

bool LoadChunk(AEffect* effect, bool program, const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) {
        std::fprintf(stderr, "sidecar-testhost: cannot read %s\n", path.c_str());
        return false;
    }
    VstIntPtr answer =
        effect->dispatcher(effect, effSetChunk, program ? 1 : 0, VstIntPtr(bytes.size()), bytes.data(), 0.0f);
    gHost.Log->Line("chunk.load %s size=%d answer=%d", program ? "program" : "bank", int(bytes.size()),
                    int(answer));
    return true;
}

void SetTime(const TScript& script, int32_t block) {
    VstTimeInfo& t = gHost.Time;
    std::memset(&t, 0, sizeof t);
    t.samplePos = double(int64_t(block) * script.BlockSize);
    t.sampleRate = script.SampleRate;
    t.tempo = script.Tempo;
    t.ppqPos = t.samplePos / script.SampleRate * script.Tempo / 60.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
    if (block == 0) t.flags |= kVstTransportChanged;
}

void Resume(AEffect* effect, bool on) {
    if (on) {
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        effect->dispatcher(effect, effStartProcess, 0, 0, nullptr, 0.0f);
    } else {
        effect->dispatcher(effect, effStopProcess, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    }
}

// What the host's user-interface thread does between two blocks: its window messages (the
// plug-in's own windows and notices among them).
void ServeMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

struct TBuffers {
    std::vector<std::vector<float>> In, Out;
    std::vector<float*> InPointers, OutPointers;
    std::vector<float> Interleaved;

    // As many buffers as the plug-in now has pins (it may change them and say so).
    bool Fit(AEffect* effect, int32_t frames) {
        size_t inputs = size_t(std::max(effect->numInputs, 0)),
               outputs = size_t(std::max(effect->numOutputs, 0));
        if (inputs == In.size() && outputs == Out.size()) return false;
        In.assign(inputs, std::vector<float>(size_t(frames)));
        Out.assign(outputs, std::vector<float>(size_t(frames)));
        InPointers.clear();
        OutPointers.clear();
        for (auto& channel : In)
            InPointers.push_back(channel.data());
        for (auto& channel : Out)
            OutPointers.push_back(channel.data());
        Interleaved.assign(outputs * size_t(frames), 0.0f);
        return true;
    }
};

int Render(AEffect* effect, const TScript& script, FILE* audio) {
    const int32_t frames = script.BlockSize;
    TBuffers buffers;
    buffers.Fit(effect, frames);
    auto& in = buffers.In;
    auto& out = buffers.Out;
    auto& interleaved = buffers.Interleaved;
    std::vector<double> times;
    times.reserve(size_t(script.Blocks));
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    std::vector<VstMidiEvent> midi(script.Midi.size());
    std::vector<uint8_t> listBytes(offsetof(VstEvents, events) +
                                   sizeof(VstEvent*) * (script.Midi.size() + 2));
    auto* list = reinterpret_cast<VstEvents*>(listBytes.data());

    for (int32_t block = 0; block < script.Blocks; ++block) {
        gHost.Block = block;
        ServeMessages();
        for (const TEnvStep& step : script.Env)
            if (step.Block == block) SetEnvironmentVariableA(step.Name.c_str(), step.Value.c_str());
        for (int32_t at : script.ResumeAt)
            if (at == block) {
                Resume(effect, false);
                Resume(effect, true);
                gHost.Log->Line("resumed block=%d delay=%d", block, effect->initialDelay);
            }
        for (const TParamStep& step : script.Params)
            if (step.Block == block) effect->setParameter(effect, step.Index, step.Value);
        int32_t count = 0;
        for (size_t i = 0; i < script.Midi.size(); ++i) {
            const TMidiStep& step = script.Midi[i];
            if (step.Block != block) continue;
            VstMidiEvent& event = midi[i];
            std::memset(&event, 0, sizeof event);
            event.type = kVstMidiType;
            event.byteSize = sizeof event;
            event.deltaFrames = step.Frame;
            std::memcpy(event.midiData, step.Bytes, 3);
            list->events[count++] = reinterpret_cast<VstEvent*>(&event);
        }
        if (count > 0) {
            list->numEvents = count;
            list->reserved = 0;
            effect->dispatcher(effect, effProcessEvents, 0, 0, list, 0.0f);
        }
        if (buffers.Fit(effect, frames))
            gHost.Log->Line("pins block=%d inputs=%d outputs=%d", block, effect->numInputs,
                            effect->numOutputs);
        SetTime(script, block);
        bool silentInput = (effect->flags & effFlagsIsSynth) != 0;
        for (size_t c = 0; c < in.size(); ++c)
            for (int32_t n = 0; n < frames; ++n)
                in[c][size_t(n)] = silentInput ? 0.0f : InputSample(int64_t(block) * frames + n, int(c));
        for (auto& channel : out)
            std::fill(channel.begin(), channel.end(), 0.0f);
        QueryPerformanceCounter(&before);
        effect->processReplacing(effect, buffers.InPointers.data(), buffers.OutPointers.data(), frames);
        QueryPerformanceCounter(&after);
        times.push_back(1e6 * double(after.QuadPart - before.QuadPart) / double(frequency.QuadPart));
        float peak = 0;
        for (int32_t n = 0; n < frames; ++n)
            for (size_t c = 0; c < out.size(); ++c) {
                float v = out[c][size_t(n)];
                interleaved[size_t(n) * out.size() + c] = v;
                peak = std::max(peak, std::fabs(v));
            }
        gHost.Log->Line("block %d peak=%.6f", block, double(peak));
        if (!interleaved.empty()) std::fwrite(interleaved.data(), sizeof(float), interleaved.size(), audio);
    }
    gHost.Block = -1;
    if (script.Time && !times.empty()) {
        std::sort(times.begin(), times.end());
        size_t n = times.size();
        gHost.Log->Line("time median=%.2f p99=%.2f p999=%.2f max=%.2f us", times[n / 2],
                        times[std::min(n - 1, n * 99 / 100)], times[std::min(n - 1, n * 999 / 1000)],
                        times.back());
    }
    return 0;
}

// The editor in a window of ours, on this thread, as a host's user interface opens it; the
// window's messages are served between idle calls.
void ShowEditor(AEffect* effect) {
    if (!(effect->flags & effFlagsHasEditor)) {
        gHost.Log->Line("editor none");
        return;
    }
    HWND window = CreateWindowExA(0, "STATIC", "sidecar-testhost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                  800, 600, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    VstIntPtr opened = effect->dispatcher(effect, effEditOpen, 0, 0, window, 0.0f);
    ERect* rect = nullptr;
    effect->dispatcher(effect, effEditGetRect, 0, 0, &rect, 0.0f);
    gHost.Log->Line("editor open=%d width=%d height=%d", int(opened != 0),
                    rect ? rect->right - rect->left : 0, rect ? rect->bottom - rect->top : 0);
    for (int i = 0; i < 10; ++i) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
    }
    effect->dispatcher(effect, effEditClose, 0, 0, nullptr, 0.0f);
    DestroyWindow(window);
    gHost.Log->Line("editor closed");
}

int Run(const TScript& script) {
    CreateDirectoryA(script.OutFolder.c_str(), nullptr);
    TLog log(script.OutFolder + "\\log.txt");
    if (!log.Open()) {
        std::fprintf(stderr, "sidecar-testhost: cannot write into %s\n", script.OutFolder.c_str());
        return 1;
    }
    gHost.Log = &log;
    gHost.Script = &script;
    HMODULE module = LoadLibraryA(script.Plugin.c_str());
    if (!module) {
        std::fprintf(stderr, "sidecar-testhost: cannot load %s (error %lu)\n", script.Plugin.c_str(),
                     GetLastError());
        return 1;
    }
    auto entry =
        reinterpret_cast<VstPluginMainProc>(reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
    if (!entry)
        entry = reinterpret_cast<VstPluginMainProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "VstPluginMain")));
    for (const char* name : {"main", "MAIN"})
        if (!entry)
            entry =
                reinterpret_cast<VstPluginMainProc>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!entry) {
        std::fprintf(stderr, "sidecar-testhost: %s has no VST 2 entry point\n", script.Plugin.c_str());
        return 1;
    }
    AEffect* effect = entry(HostCallback);
    if (!effect || effect->magic != kEffectMagic) {
        std::fprintf(stderr, "sidecar-testhost: %s gave no plug-in\n", script.Plugin.c_str());
        return 1;
    }
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, float(script.SampleRate));
    effect->dispatcher(effect, effSetBlockSize, 0, script.BlockSize, nullptr, 0.0f);
    gHost.Loading = false;
    LogIdentity(effect);
    bool ok = true;
    if (script.Program >= 0) effect->dispatcher(effect, effSetProgram, 0, script.Program, nullptr, 0.0f);
    if (!script.LoadChunk.empty()) ok = LoadChunk(effect, false, script.LoadChunk) && ok;
    if (!script.LoadProgramChunk.empty()) ok = LoadChunk(effect, true, script.LoadProgramChunk) && ok;
    LogParameters(effect, "start");

    FILE* audio = std::fopen((script.OutFolder + "\\audio.raw").c_str(), "wb");
    if (!audio) {
        std::fprintf(stderr, "sidecar-testhost: cannot write the audio file\n");
        return 1;
    }
    Resume(effect, true);
    Render(effect, script, audio);
    Resume(effect, false);
    std::fclose(audio);

    LogParameters(effect, "end");
    if (script.Editor) ShowEditor(effect);
    if ((effect->flags & effFlagsProgramChunks) || !script.SaveChunk.empty()) {
        ok = SaveChunk(effect, false, script.SaveChunk) && ok;
        ok = SaveChunk(effect, true, script.SaveProgramChunk) && ok;
    }
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    FreeLibrary(module);
    log.Line("end");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] == "--help") {
        std::fputs(kUsage, arguments.empty() ? stderr : stdout);
        return arguments.empty() ? 2 : 0;
    }
    TScript script;
    try {
        script = ParseScript(arguments);
    } catch (const TScriptError& e) {
        std::fprintf(stderr, "sidecar-testhost: %s\n", e.what());
        return 2;
    }
    return Run(script);
}
