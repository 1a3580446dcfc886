#include "host/testhost/testhostinstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/testhost/testsignal.h"

namespace sidecar::testhost {

using namespace sidecar::vst2;

namespace {

// The plug-ins open now, and the one whose entry point or effOpen is running (its AEffect is not
// known yet, or not yet ours).
std::vector<TInstance*> gInstances;
TInstance* gOpening = nullptr;

TInstance* InstanceOf(AEffect* effect) {
    for (TInstance* instance : gInstances)
        if (effect && instance->Effect() == effect) return instance;
    return gOpening;
}

void LogEvents(TInstance& instance, const VstEvents* events) {
    if (!events) return;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = events->events[i];
        if (!event) continue;
        if (event->type == kVstMidiType) {
            const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
            instance.Log().Line("midi block=%d frame=%d %s", instance.Block(), midi->deltaFrames,
                                HexBytes(reinterpret_cast<const uint8_t*>(midi->midiData), 3).c_str());
        } else if (event->type == kVstSysExType) {
            const auto* sysex = reinterpret_cast<const VstMidiSysexEvent*>(event);
            if (sysex->dumpBytes <= 0 || sysex->dumpBytes > 65536 || !sysex->sysexDump) continue;
            instance.Log().Line(
                "sysex block=%d %s frame=%d", instance.Block(),
                HexBytes(reinterpret_cast<const uint8_t*>(sysex->sysexDump), size_t(sysex->dumpBytes))
                    .c_str(),
                sysex->deltaFrames);
        }
    }
}

VstIntPtr __cdecl HostCallback(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                               float opt) {
    if (opcode == audioMasterVersion) return 2400;
    TInstance* instance = InstanceOf(effect);
    if (!instance) return 0;
    const TScript& script = instance->Script();
    switch (opcode) {
    case audioMasterCurrentId:
        return script.HasShellId ? script.ShellId : 0;
    case audioMasterGetTime:
        if (script.HostQuestions) instance->NoteTimeAsked();
        return reinterpret_cast<VstIntPtr>(&instance->Time());
    case audioMasterProcessEvents:
        LogEvents(*instance, static_cast<const VstEvents*>(ptr));
        return 1;
    case audioMasterAutomate:
        instance->Log().Line("automate block=%d index=%d value=%.6f", instance->Block(), index, double(opt));
        if (script.Reenter && effect) instance->Reenter(index);
        return 0;
    case audioMasterIOChanged:
        if (effect)
            instance->Log().Line("iochanged block=%d inputs=%d outputs=%d delay=%d", instance->Block(),
                                 effect->numInputs, effect->numOutputs, effect->initialDelay);
        return 1;
    case audioMasterSizeWindow:
        instance->Log().Line("sizewindow %d x %d", index, int(value));
        instance->EditorSized(index, int32_t(value));
        return 1;
    case audioMasterWantMidi:
        return 1;
    case audioMasterGetSampleRate:
        return script.SampleRate;
    case audioMasterGetBlockSize:
        return script.BlockSize;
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
        if (script.HostQuestions) instance->Log().Line("hostcando %s", Printable(text).c_str());
        for (const char* yes : {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo", "receiveVstEvents",
                                "receiveVstMidiEvent", "sizeWindow"})
            if (std::strcmp(text, yes) == 0) return 1;
        return 0;
    }
    case audioMasterGetCurrentProcessLevel:
        return instance->Block() >= 0 ? 2 : 1;
    default:
        return 0;
    }
}

// A window of the thread that runs the test host, for a handler that waits for that thread.
LRESULT CALLBACK UiWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND UiWindow() {
    static HWND window = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = UiWindowProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "SidecarTestHostUi";
        RegisterClassA(&windowClass);
        return CreateWindowExA(0, "SidecarTestHostUi", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }();
    return window;
}

bool IsVst3Path(const std::string& path) {
    std::string tail = path;
    while (!tail.empty() && (tail.back() == '\\' || tail.back() == '/'))
        tail.pop_back();
    return tail.size() > 5 && lstrcmpiA(tail.c_str() + tail.size() - 5, ".vst3") == 0;
}

VstPluginMainProc EntryOf(HMODULE module) {
    for (const char* name : {"VSTPluginMain", "VstPluginMain", "main", "MAIN"})
        if (FARPROC entry = GetProcAddress(module, name))
            return reinterpret_cast<VstPluginMainProc>(reinterpret_cast<void*>(entry));
    return nullptr;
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

} // namespace

bool TBuffers::Fit(AEffect* effect, int32_t frames) {
    size_t inputs = size_t(std::max(effect->numInputs, 0)), outputs = size_t(std::max(effect->numOutputs, 0));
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

TInstance::TInstance(const TScript& script, std::string plugin, const std::string& folder)
    : script_(script), plugin_(std::move(plugin)), log_(folder + "\\log.txt") {
    if (log_.Open()) audio_ = std::fopen((folder + "\\audio.raw").c_str(), "wb");
    midi_.resize(script.Midi.size());
    listBytes_.resize(offsetof(VstEvents, events) + sizeof(VstEvent*) * (script.Midi.size() + 2));
    times_.reserve(size_t(std::max(script.Blocks, 0)));
}

TInstance::~TInstance() {
    Close();
    if (audio_) std::fclose(audio_);
}

// As hosts do in their automation handler: ask the plug-in for the parameter's text, and wait for
// their own user-interface thread (here the thread that runs the test host).
void TInstance::Reenter(int32_t index) {
    if (reentered_) return;
    reentered_ = true;
    char text[512] = {};
    effect_->dispatcher(effect_, effGetParamDisplay, index, 0, text, 0.0f);
    log_.Line("automate.display index=%d \"%s\"", index, Printable(text).c_str());
    SendMessageA(UiWindow(), WM_NULL, 0, 0);
    reentered_ = false;
}

bool TInstance::Open() {
    UiWindow();
    if (!log_.Open() || !audio_) {
        std::fprintf(stderr, "sidecar-testhost: cannot write the log or the audio of %s\n", plugin_.c_str());
        return false;
    }
    if (IsVst3Path(plugin_)) {
        if (!OpenVst3()) return false;
    } else if (!(module_ = LoadLibraryA(plugin_.c_str()))) {
        std::fprintf(stderr, "sidecar-testhost: cannot load %s (error %lu)\n", plugin_.c_str(),
                     GetLastError());
        return false;
    }
    if (!vst3_) {
        VstPluginMainProc entry = EntryOf(module_);
        if (!entry) {
            std::fprintf(stderr, "sidecar-testhost: %s has no VST 2 entry point\n", plugin_.c_str());
            return false;
        }
        gOpening = this;
        effect_ = entry(HostCallback);
        if (!effect_ || effect_->magic != kEffectMagic) {
            gOpening = nullptr;
            effect_ = nullptr;
            std::fprintf(stderr, "sidecar-testhost: %s gave no plug-in\n", plugin_.c_str());
            return false;
        }
    }
    gInstances.push_back(this);
    effect_->dispatcher(effect_, effOpen, 0, 0, nullptr, 0.0f);
    gOpening = nullptr;
    effect_->dispatcher(effect_, effSetSampleRate, 0, 0, nullptr, float(script_.SampleRate));
    effect_->dispatcher(effect_, effSetBlockSize, 0, script_.BlockSize, nullptr, 0.0f);
    buffers_.Fit(effect_, script_.BlockSize);
    return true;
}

// The module's class as a VST 3 host makes it; its first calls to the host come before the
// AEffect is known, as with a VST 2 plug-in's entry point.
bool TInstance::OpenVst3() {
    vst3_ = std::make_unique<TVst3AsEffect>();
    gOpening = this;
    effect_ = vst3_->Open(plugin_, HostCallback);
    gOpening = nullptr;
    if (!effect_) {
        std::fprintf(stderr, "sidecar-testhost: %s\n", vst3_->Error().c_str());
        vst3_.reset();
        return false;
    }
    gOpening = this; // until effOpen below, as for a VST 2 plug-in
    log_.Line("vst3 class=%s", vst3_->ClassHex().c_str());
    return true;
}

void TInstance::Close() {
    if (effect_) {
        effect_->dispatcher(effect_, effClose, 0, 0, nullptr, 0.0f);
        gInstances.erase(std::remove(gInstances.begin(), gInstances.end(), this), gInstances.end());
        effect_ = nullptr;
    }
    vst3_.reset();
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
}

bool TInstance::Start() {
    LogIdentity();
    bool ok = true;
    if (script_.Program >= 0) effect_->dispatcher(effect_, effSetProgram, 0, script_.Program, nullptr, 0.0f);
    for (bool program : {false, true}) {
        const std::string& path = program ? script_.LoadProgramChunk : script_.LoadChunk;
        if (path.empty()) continue;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, bytes)) {
            std::fprintf(stderr, "sidecar-testhost: cannot read %s\n", path.c_str());
            ok = false;
            continue;
        }
        LoadChunk(program, bytes);
    }
    LogParameters("start");
    Resume(true);
    return ok;
}

std::string TInstance::Text(int32_t opcode, int32_t index) {
    char buffer[512] = {};
    effect_->dispatcher(effect_, opcode, index, 0, buffer, 0.0f);
    buffer[sizeof buffer - 1] = 0;
    return buffer;
}

void TInstance::LogIdentity() {
    constexpr int32_t kComparedFlags = effFlagsCanReplacing | effFlagsProgramChunks | effFlagsIsSynth;
    log_.Line("id unique=%08X version=%d params=%d programs=%d inputs=%d outputs=%d delay=%d flags=%08X",
              unsigned(effect_->uniqueID), effect_->version, effect_->numParams, effect_->numPrograms,
              effect_->numInputs, effect_->numOutputs, effect_->initialDelay,
              unsigned(effect_->flags & kComparedFlags));
    log_.Line("name \"%s\"", Printable(Text(effGetEffectName)).c_str());
    log_.Line("vendor \"%s\"", Printable(Text(effGetVendorString)).c_str());
    for (int32_t i = 0; i < effect_->numPrograms; ++i) {
        char name[256] = {};
        if (effect_->dispatcher(effect_, effGetProgramNameIndexed, i, -1, name, 0.0f))
            log_.Line("program %d \"%s\"", i, Printable(name).c_str());
    }
    if (script_.Answers) LogAnswers();
}

// What a host's scan asks beyond the identity, each answer with what it wrote.
void TInstance::LogAnswers() {
    char text[512] = {};
    VstIntPtr answer = effect_->dispatcher(effect_, effGetProductString, 0, 0, text, 0.0f);
    log_.Line("answer product=%d \"%s\"", int(answer), Printable(answer ? text : "").c_str());
    log_.Line("answer vendorVersion=%d category=%d tail=%d vstVersion=%d",
              int(effect_->dispatcher(effect_, effGetVendorVersion, 0, 0, nullptr, 0.0f)),
              int(effect_->dispatcher(effect_, effGetPlugCategory, 0, 0, nullptr, 0.0f)),
              int(effect_->dispatcher(effect_, effGetTailSize, 0, 0, nullptr, 0.0f)),
              int(effect_->dispatcher(effect_, effGetVstVersion, 0, 0, nullptr, 0.0f)));
    for (const char* question : kOwnCanDoQuestions) {
        char buffer[64] = {};
        std::strncpy(buffer, question, sizeof buffer - 1);
        log_.Line("answer canDo.%s=%d", question,
                  int(effect_->dispatcher(effect_, effCanDo, 0, 0, buffer, 0.0f)));
    }
    for (bool input : {true, false}) {
        const int32_t channels = input ? effect_->numInputs : effect_->numOutputs;
        for (int32_t i = 0; i < channels && i < kOwnPinAnswers; ++i) {
            std::vector<uint8_t> room(sizeof(VstPinProperties) + 4096, 0);
            auto* properties = reinterpret_cast<VstPinProperties*>(room.data());
            answer = effect_->dispatcher(effect_, input ? effGetInputProperties : effGetOutputProperties, i,
                                         0, properties, 0.0f);
            properties->label[sizeof properties->label - 1] = 0;
            log_.Line("answer %s.%d=%d flags=%d \"%s\"", input ? "in" : "out", i, int(answer),
                      answer ? properties->flags : 0, Printable(answer ? properties->label : "").c_str());
        }
    }
    for (int32_t i = 0; i < effect_->numParams; ++i)
        log_.Line("answer automatable.%d=%d", i,
                  int(effect_->dispatcher(effect_, effCanBeAutomated, i, 0, nullptr, 0.0f)));
}

void TInstance::LogParameters(const char* when) {
    for (int32_t i = 0; i < effect_->numParams; ++i)
        log_.Line("param.%s %d name=\"%s\" label=\"%s\" display=\"%s\" value=%.6f", when, i,
                  Printable(Text(effGetParamName, i)).c_str(), Printable(Text(effGetParamLabel, i)).c_str(),
                  Printable(Text(effGetParamDisplay, i)).c_str(), double(effect_->getParameter(effect_, i)));
    log_.Line("program.%s current=%d name=\"%s\"", when,
              int(effect_->dispatcher(effect_, effGetProgram, 0, 0, nullptr, 0.0f)),
              Printable(Text(effGetProgramName)).c_str());
}

void TInstance::Resume(bool on) {
    if (on) {
        effect_->dispatcher(effect_, effMainsChanged, 0, 1, nullptr, 0.0f);
        effect_->dispatcher(effect_, effStartProcess, 0, 0, nullptr, 0.0f);
    } else {
        effect_->dispatcher(effect_, effStopProcess, 0, 0, nullptr, 0.0f);
        effect_->dispatcher(effect_, effMainsChanged, 0, 0, nullptr, 0.0f);
    }
}

bool TInstance::SaveChunk(bool program, const std::string& path) {
    void* data = nullptr;
    VstIntPtr size = effect_->dispatcher(effect_, effGetChunk, program ? 1 : 0, 0, &data, 0.0f);
    if (size <= 0 || !data) {
        log_.Line("chunk.save %s none", program ? "program" : "bank");
        return path.empty();
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    log_.Line("chunk.save %s size=%d fnv=%08X", program ? "program" : "bank", int(size),
              unsigned(Fnv1a(bytes, size_t(size))));
    return path.empty() || WriteWholeFile(path, bytes, size_t(size));
}

bool TInstance::LoadChunk(bool program, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes; // a plug-in may keep or change what it is given
    VstIntPtr answer =
        effect_->dispatcher(effect_, effSetChunk, program ? 1 : 0, VstIntPtr(copy.size()), copy.data(), 0.0f);
    log_.Line("chunk.load %s size=%d answer=%d", program ? "program" : "bank", int(bytes.size()),
              int(answer));
    return answer != 0;
}

void TInstance::RenderBlock(int32_t globalBlock) {
    const int32_t frames = script_.BlockSize;
    for (const TParamStep& step : script_.SuspendedParams)
        if (step.Block == globalBlock && step.Index < effect_->numParams) {
            Resume(false);
            effect_->setParameter(effect_, step.Index, step.Value);
            Resume(true);
        }
    globalBlock_ = globalBlock;
    for (const TEnvStep& step : script_.LoadChunkAt)
        if (step.Block == globalBlock) {
            std::vector<uint8_t> bytes;
            if (ReadWholeFile(step.Value, bytes)) LoadChunk(false, bytes);
        }
    for (int32_t at : script_.SaveChunksAt)
        if (at == globalBlock) {
            SaveChunk(false, std::string());
            SaveChunk(true, std::string());
        }
    for (int32_t at : script_.ResumeAt)
        if (at == globalBlock) {
            Resume(false);
            Resume(true);
            log_.Line("resumed block=%d delay=%d", globalBlock, effect_->initialDelay);
        }
    for (const TParamStep& step : script_.Params)
        if (step.Block == globalBlock && step.Frame == 0 && step.Index < effect_->numParams)
            effect_->setParameter(effect_, step.Index, step.Value);
    auto* list = reinterpret_cast<VstEvents*>(listBytes_.data());
    int32_t count = 0;
    for (size_t i = 0; i < script_.Midi.size(); ++i) {
        const TMidiStep& step = script_.Midi[i];
        if (step.Block != globalBlock) continue;
        VstMidiEvent& event = midi_[i];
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
        effect_->dispatcher(effect_, effProcessEvents, 0, 0, list, 0.0f);
    }
    if (buffers_.Fit(effect_, frames))
        log_.Line("pins block=%d inputs=%d outputs=%d", globalBlock, effect_->numInputs, effect_->numOutputs);

    // Time and input follow this plug-in's own blocks, so a plug-in loaded later in a session
    // renders what it would alone.
    std::memset(&time_, 0, sizeof time_);
    time_.samplePos = double(int64_t(ownBlock_) * frames);
    time_.sampleRate = script_.SampleRate;
    time_.tempo = script_.Tempo;
    time_.ppqPos = time_.samplePos / script_.SampleRate * script_.Tempo / 60.0;
    time_.timeSigNumerator = 4;
    time_.timeSigDenominator = 4;
    time_.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstTimeSigValid;
    if (ownBlock_ == 0) time_.flags |= kVstTransportChanged;
    const bool silentInput = (effect_->flags & effFlagsIsSynth) != 0;
    for (size_t c = 0; c < buffers_.In.size(); ++c)
        for (int32_t n = 0; n < frames; ++n)
            buffers_.In[c][size_t(n)] =
                silentInput ? 0.0f : InputSample(int64_t(ownBlock_) * frames + n, int(c));
    for (auto& channel : buffers_.Out)
        std::fill(channel.begin(), channel.end(), 0.0f);

    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    ProcessWithChanges(globalBlock, frames);
    QueryPerformanceCounter(&after);
    times_.push_back(1e6 * double(after.QuadPart - before.QuadPart) / double(frequency.QuadPart));

    float peak = 0;
    const size_t outputs = buffers_.Out.size();
    for (int32_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < outputs; ++c) {
            float v = buffers_.Out[c][size_t(n)];
            buffers_.Interleaved[size_t(n) * outputs + c] = v;
            peak = std::max(peak, std::fabs(v));
        }
    log_.Line("block %d peak=%.6f", globalBlock, double(peak));
    if (!buffers_.Interleaved.empty())
        std::fwrite(buffers_.Interleaved.data(), sizeof(float), buffers_.Interleaved.size(), audio_);
    ++ownBlock_;
}

// The block with the script's changes at later frames of it: a VST 3 plug-in gets them at their
// offsets in one process call; a VST 2 plug-in's block is rendered in parts that end at them,
// with setParameter between, as a VST 2 host automates inside a block.
void TInstance::ProcessWithChanges(int32_t globalBlock, int32_t frames) {
    std::vector<const TParamStep*> later;
    for (const TParamStep& step : script_.Params)
        if (step.Block == globalBlock && step.Frame > 0 && step.Frame < frames &&
            step.Index < effect_->numParams)
            later.push_back(&step);
    std::stable_sort(later.begin(), later.end(),
                     [](const TParamStep* a, const TParamStep* b) { return a->Frame < b->Frame; });
    if (vst3_ || later.empty()) {
        for (const TParamStep* step : later)
            vst3_->QueueChange(step->Index, step->Value, step->Frame);
        effect_->processReplacing(effect_, buffers_.InPointers.data(), buffers_.OutPointers.data(), frames);
        return;
    }
    std::vector<float*> in(buffers_.InPointers), out(buffers_.OutPointers);
    const double samplePos = time_.samplePos, ppqPos = time_.ppqPos;
    int32_t start = 0;
    size_t next = 0;
    while (start < frames) {
        while (next < later.size() && later[next]->Frame <= start) {
            effect_->setParameter(effect_, later[next]->Index, later[next]->Value);
            ++next;
        }
        const int32_t end = next < later.size() ? later[next]->Frame : frames;
        for (size_t c = 0; c < in.size(); ++c)
            in[c] = buffers_.InPointers[c] + start;
        for (size_t c = 0; c < out.size(); ++c)
            out[c] = buffers_.OutPointers[c] + start;
        time_.samplePos = samplePos + start;
        time_.ppqPos = ppqPos + double(start) / script_.SampleRate * script_.Tempo / 60.0;
        effect_->processReplacing(effect_, in.data(), out.data(), end - start);
        start = end;
    }
    time_.samplePos = samplePos;
    time_.ppqPos = ppqPos;
}

// As a host does when it saves a project and opens it again: the bank chunk for a plug-in that
// keeps chunks, otherwise the program and every parameter.
bool TInstance::Reload(int32_t globalBlock) {
    Resume(false);
    const bool chunks = (effect_->flags & effFlagsProgramChunks) != 0;
    std::vector<uint8_t> chunk;
    std::vector<float> values;
    int32_t program = int32_t(effect_->dispatcher(effect_, effGetProgram, 0, 0, nullptr, 0.0f));
    if (chunks) {
        void* data = nullptr;
        VstIntPtr size = effect_->dispatcher(effect_, effGetChunk, 0, 0, &data, 0.0f);
        if (size > 0 && data) chunk.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        log_.Line("reload block=%d chunk size=%d fnv=%08X", globalBlock, int(chunk.size()),
                  unsigned(Fnv1a(chunk.data(), chunk.size())));
    } else {
        for (int32_t i = 0; i < effect_->numParams; ++i)
            values.push_back(effect_->getParameter(effect_, i));
        log_.Line("reload block=%d program=%d params=%d", globalBlock, program, int(values.size()));
    }
    Close();
    if (!Open()) return false;
    bool ok = true;
    if (chunks) {
        ok = LoadChunk(false, chunk);
    } else {
        effect_->dispatcher(effect_, effSetProgram, 0, program, nullptr, 0.0f);
        for (size_t i = 0; i < values.size() && int32_t(i) < effect_->numParams; ++i)
            effect_->setParameter(effect_, int32_t(i), values[i]);
    }
    LogParameters("reload");
    Resume(true);
    return ok;
}

bool TInstance::Finish(bool withEditor) {
    globalBlock_ = -1;
    if (script_.Time && !times_.empty()) {
        std::sort(times_.begin(), times_.end());
        size_t n = times_.size();
        log_.Line("time median=%.2f p99=%.2f p999=%.2f max=%.2f us", times_[n / 2],
                  times_[std::min(n - 1, n * 99 / 100)], times_[std::min(n - 1, n * 999 / 1000)],
                  times_.back());
    }
    Resume(false);
    LogParameters("end");
    bool ok = true;
    if (withEditor) ok = ShowEditor() && ok;
    if ((effect_->flags & effFlagsProgramChunks) || !script_.SaveChunk.empty()) {
        ok = SaveChunk(false, script_.SaveChunk) && ok;
        ok = SaveChunk(true, script_.SaveProgramChunk) && ok;
    }
    Close();
    log_.Line("end");
    return ok;
}

void ServeHostMessages() {
    ServeMessages();
}

} // namespace sidecar::testhost
