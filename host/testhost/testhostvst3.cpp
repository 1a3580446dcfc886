#include "host/testhost/testhostvst3.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/testhost/testhostvst3objects.h"

namespace sidecar::testhost {

using namespace sidecar::vst2;
using namespace sidecar::vst3;

namespace {

bool Same(const void* a, const TIid& b) {
    return a && std::memcmp(a, b.Bytes, 16) == 0;
}

std::string Narrow(const TChar* text, size_t room) {
    std::string out;
    for (size_t i = 0; i < room && text[i]; ++i)
        out += text[i] < 0x80 ? char(text[i]) : '?';
    return out;
}

template <typename T> T* Ask(FUnknown* object, const TIid& iid) {
    void* found = nullptr;
    if (!object || object->queryInterface(iid.Bytes, &found) != kResultOk) return nullptr;
    return static_cast<T*>(found);
}

template <typename T> void Let(T*& object) {
    if (object) object->release();
    object = nullptr;
}

VstIntPtr __cdecl DispatchSlot(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                               float opt) {
    TVst3AsEffect* self = TVst3AsEffect::Of(effect);
    return self ? self->Dispatch(opcode, index, value, ptr, opt) : 0;
}

void __cdecl ProcessSlot(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
    if (TVst3AsEffect* self = TVst3AsEffect::Of(effect)) self->Process(inputs, outputs, frames);
}

void __cdecl SetParameterSlot(AEffect* effect, int32_t index, float value) {
    if (TVst3AsEffect* self = TVst3AsEffect::Of(effect)) self->SetParameter(index, value);
}

float __cdecl GetParameterSlot(AEffect* effect, int32_t index) {
    TVst3AsEffect* self = TVst3AsEffect::Of(effect);
    return self ? self->GetParameter(index) : 0.0f;
}

constexpr size_t kQueueRoom = 256;

} // namespace

// The host's own objects: its application, its component handler, the frame of a view, and the
// lists of one process call.
class TVst3AsEffect::THostObjects : public IHostApplication, public IComponentHandler, public IPlugFrame {
public:
    explicit THostObjects(TVst3AsEffect& owner) : owner_(owner) {}

    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (Same(iid, IID_FUnknown) || Same(iid, IID_IHostApplication))
            *obj = static_cast<IHostApplication*>(this);
        else if (Same(iid, IID_IComponentHandler))
            *obj = static_cast<IComponentHandler*>(this);
        else if (Same(iid, IID_IPlugFrame))
            *obj = static_cast<IPlugFrame*>(this);
        return *obj ? kResultOk : kNoInterface;
    }
    uint32_t SIDECAR_VST3_CALL addRef() override { return 1; }
    uint32_t SIDECAR_VST3_CALL release() override { return 1; }

    tresult SIDECAR_VST3_CALL getName(String128 name) override {
        const char* text = "Sidecar Test Host";
        size_t i = 0;
        for (; text[i]; ++i)
            name[i] = TChar(text[i]);
        name[i] = 0;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL createInstance(TUID, TUID, void** obj) override {
        if (obj) *obj = nullptr;
        return kResultFalse;
    }

    tresult SIDECAR_VST3_CALL beginEdit(ParamID) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL performEdit(ParamID id, ParamValue value) override {
        owner_.Edited(id, value);
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL endEdit(ParamID) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL restartComponent(int32_t flags) override {
        owner_.Restarted(flags);
        return kResultOk;
    }

    tresult SIDECAR_VST3_CALL resizeView(IPlugView* view, ViewRect* newSize) override {
        return owner_.ResizeView(view, newSize) ? kResultOk : kResultFalse;
    }

    TParameterChanges InputChanges{kQueueRoom}, OutputChanges{kQueueRoom};
    TEventList InputEvents, OutputEvents;
    ProcessContext Context{};

private:
    TVst3AsEffect& owner_;
};

TVst3AsEffect::TVst3AsEffect() : objects_(std::make_unique<THostObjects>(*this)) {}

TVst3AsEffect::~TVst3AsEffect() {
    Close();
}

std::string TVst3AsEffect::ClassHex() const {
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    for (int i = 0; i < 16; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", unsigned(uint8_t(classId_[order[i]])));
        text += hex;
    }
    return text;
}

AEffect* TVst3AsEffect::Open(const std::string& path, audioMasterCallback host) {
    host_ = host;
    std::string file = path;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::string folder = path;
        while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
            folder.pop_back();
        size_t slash = folder.find_last_of("\\/");
        std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
        file = folder + "\\Contents\\" + (sizeof(void*) == 8 ? "x86_64-win" : "x86-win") + "\\" + name;
    }
    module_ = LoadLibraryA(file.c_str());
    if (!module_) {
        error_ = "cannot load " + file + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    auto init = reinterpret_cast<InitModuleProc>(reinterpret_cast<void*>(GetProcAddress(module_, "InitDll")));
    auto entry = reinterpret_cast<GetFactoryProc>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetPluginFactory")));
    if (!entry) {
        error_ = file + " has no GetPluginFactory";
        return nullptr;
    }
    if (init && !init()) {
        error_ = "InitDll of " + file + " failed";
        return nullptr;
    }
    factory_ = entry();
    if (!factory_) {
        error_ = file + " gave no factory";
        return nullptr;
    }
    PFactoryInfo factoryInfo{};
    if (factory_->getFactoryInfo(&factoryInfo) == kResultOk)
        vendor_.assign(factoryInfo.vendor, strnlen(factoryInfo.vendor, 64));
    const int32_t classes = factory_->countClasses();
    for (int32_t i = 0; i < classes && !component_; ++i) {
        PClassInfo info{};
        if (factory_->getClassInfo(i, &info) != kResultOk ||
            std::strcmp(info.category, kVstAudioEffectClass) != 0)
            continue;
        void* made = nullptr;
        if (factory_->createInstance(info.cid, IID_IComponent.Bytes, &made) != kResultOk || !made) continue;
        component_ = static_cast<IComponent*>(made);
        std::memcpy(classId_, info.cid, 16);
        name_.assign(info.name, strnlen(info.name, 64));
    }
    if (!component_) {
        error_ = file + " has no audio class that could be made";
        return nullptr;
    }
    if (component_->initialize(static_cast<IHostApplication*>(objects_.get())) != kResultOk) {
        error_ = "the component of " + file + " refused to start";
        return nullptr;
    }
    processor_ = Ask<IAudioProcessor>(component_, IID_IAudioProcessor);
    controller_ = Ask<IEditController>(component_, IID_IEditController);
    if (!controller_) {
        TUID controllerId{};
        void* made = nullptr;
        if (component_->getControllerClassId(controllerId) == kResultOk &&
            factory_->createInstance(controllerId, IID_IEditController.Bytes, &made) == kResultOk && made) {
            controller_ = static_cast<IEditController*>(made);
            separateController_ = true;
            controller_->initialize(static_cast<IHostApplication*>(objects_.get()));
        }
    }
    if (!processor_ || !controller_) {
        error_ = file + " has no audio processor or no edit controller";
        return nullptr;
    }
    controller_->setComponentHandler(static_cast<IComponentHandler*>(objects_.get()));
    midiMapping_ = Ask<IMidiMapping>(controller_, IID_IMidiMapping);
    units_ = Ask<IUnitInfo>(controller_, IID_IUnitInfo);
    if (processor_->canProcessSampleSize(kSample32) != kResultOk) {
        error_ = file + " cannot process 32-bit samples";
        return nullptr;
    }

    effect_.magic = kEffectMagic;
    effect_.object = this;
    effect_.dispatcher = DispatchSlot;
    effect_.process = ProcessSlot;
    effect_.processReplacing = ProcessSlot;
    effect_.setParameter = SetParameterSlot;
    effect_.getParameter = GetParameterSlot;
    effect_.flags = effFlagsCanReplacing | effFlagsProgramChunks; // VST 3 state is always a chunk
    if (IPlugView* probe = controller_->createView("editor")) {
        effect_.flags |= effFlagsHasEditor;
        probe->release();
    }
    LearnLayout();
    changes_.reserve(kQueueRoom);
    return &effect_;
}

void TVst3AsEffect::LearnLayout() {
    auto channels = [&](BusDirection dir, std::vector<int32_t>& counts) {
        counts.clear();
        int32_t total = 0;
        for (int32_t b = 0; b < component_->getBusCount(kAudio, dir); ++b) {
            BusInfo info{};
            component_->getBusInfo(kAudio, dir, b, info);
            component_->activateBus(kAudio, dir, b, 1);
            counts.push_back(info.channelCount);
            total += info.channelCount;
        }
        return total;
    };
    effect_.numInputs = channels(kInput, inputBusChannels_);
    effect_.numOutputs = channels(kOutput, outputBusChannels_);
    eventInputs_ = component_->getBusCount(kEvent, kInput);
    for (int32_t b = 0; b < eventInputs_; ++b)
        component_->activateBus(kEvent, kInput, b, 1);
    for (int32_t b = 0; b < component_->getBusCount(kEvent, kOutput); ++b)
        component_->activateBus(kEvent, kOutput, b, 1);
    if (component_->getBusCount(kAudio, kInput) == 0 && eventInputs_ > 0) effect_.flags |= effFlagsIsSynth;

    paramIds_.clear();
    hasProgramParam_ = false;
    for (int32_t i = 0; i < controller_->getParameterCount(); ++i) {
        ParameterInfo info{};
        if (controller_->getParameterInfo(i, info) != kResultOk) continue;
        if (info.flags & kIsProgramChange) {
            hasProgramParam_ = true;
            programParam_ = info.id;
            continue;
        }
        if (info.flags & (kIsHidden | kIsBypass)) continue;
        paramIds_.push_back(info.id);
    }
    effect_.numParams = int32_t(paramIds_.size());
    programs_ = 0;
    if (units_ && units_->getProgramListCount() > 0) {
        ProgramListInfo list{};
        if (units_->getProgramListInfo(0, list) == kResultOk) {
            programs_ = list.programCount;
            programList_ = list.id;
        }
    }
    effect_.numPrograms = programs_;
    effect_.initialDelay = int32_t(processor_->getLatencySamples());
}

void TVst3AsEffect::Close() {
    CloseView();
    if (active_) Activate(false);
    Let(midiMapping_);
    Let(units_);
    if (controller_) {
        controller_->setComponentHandler(nullptr);
        if (separateController_) controller_->terminate();
    }
    Let(controller_);
    Let(processor_);
    if (component_) component_->terminate();
    Let(component_);
    Let(factory_);
    if (module_) {
        auto exit =
            reinterpret_cast<ExitModuleProc>(reinterpret_cast<void*>(GetProcAddress(module_, "ExitDll")));
        if (exit) exit();
        FreeLibrary(module_);
    }
    module_ = nullptr;
}

int32_t TVst3AsEffect::IndexOf(ParamID id) const {
    for (size_t i = 0; i < paramIds_.size(); ++i)
        if (paramIds_[i] == id) return int32_t(i);
    return -1;
}

VstIntPtr TVst3AsEffect::Host(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

void TVst3AsEffect::Edited(ParamID id, double value) {
    int32_t index = IndexOf(id);
    if (index >= 0) Host(audioMasterAutomate, index, 0, nullptr, float(value));
}

void TVst3AsEffect::Restarted(int32_t flags) {
    if (flags & (kLatencyChanged | kIoChanged)) {
        effect_.initialDelay = int32_t(processor_->getLatencySamples());
        Host(audioMasterIOChanged);
    }
    if (flags & kParamValuesChanged) Host(audioMasterUpdateDisplay);
}

bool TVst3AsEffect::ResizeView(IPlugView* view, ViewRect* size) {
    if (!view || view != view_ || !size) return false;
    const int32_t width = size->right - size->left, height = size->bottom - size->top;
    viewRect_ = ERect{0, 0, int16_t(height), int16_t(width)};
    view->onSize(size);
    return Host(audioMasterSizeWindow, width, height) != 0;
}

bool TVst3AsEffect::Activate(bool on) {
    if (on == active_) return true;
    if (on) {
        ProcessSetup setup{kRealtime, kSample32, blockSize_, double(sampleRate_)};
        if (processor_->setupProcessing(setup) != kResultOk) return false;
        component_->setActive(1);
    } else {
        if (processing_) processor_->setProcessing(0);
        processing_ = false;
        component_->setActive(0);
    }
    active_ = on;
    effect_.initialDelay = int32_t(processor_->getLatencySamples());
    return true;
}

VstIntPtr TVst3AsEffect::GetState(void** data) {
    if (!data) return 0;
    TMemoryStream stream;
    if (component_->getState(&stream) != kResultOk) return 0;
    state_ = std::move(stream.Bytes);
    *data = state_.data();
    return VstIntPtr(state_.size());
}

VstIntPtr TVst3AsEffect::SetState(const void* data, VstIntPtr size) {
    if (!data || size <= 0) return 0;
    TMemoryStream stream;
    stream.Bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    if (component_->setState(&stream) != kResultOk) return 0;
    stream.Position = 0;
    controller_->setComponentState(&stream);
    return 1;
}

void TVst3AsEffect::QueueChange(int32_t index, float value, int32_t frame) {
    if (index < 0 || size_t(index) >= paramIds_.size()) return;
    changes_.push_back({paramIds_[size_t(index)], std::max(frame, 0), double(value)});
}

// MIDI as a VST 3 host passes it: notes as note events, controllers, pressure and pitch bend
// through the controller's MIDI mapping as changes of the parameters they are mapped to.
void TVst3AsEffect::QueueMidi(const VstEvents* events) {
    if (!events) return;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = events->events[i];
        if (!event || event->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const uint8_t status = uint8_t(midi->midiData[0]), data1 = uint8_t(midi->midiData[1]) & 0x7F,
                      data2 = uint8_t(midi->midiData[2]) & 0x7F;
        const int16_t channel = int16_t(status & 0x0F);
        Event out{};
        out.sampleOffset = midi->deltaFrames;
        out.flags = kIsLive;
        const int kind = status >> 4;
        if (kind == 0x9 || kind == 0x8) {
            if (kind == 0x9 && data2 > 0) {
                out.type = kNoteOnEvent;
                out.noteOn = NoteOnEvent{channel, int16_t(data1), 0.0f, float(data2) / 127.0f, 0, -1};
            } else {
                out.type = kNoteOffEvent;
                out.noteOff = NoteOffEvent{channel, int16_t(data1), float(data2) / 127.0f, -1, 0.0f};
            }
            events_.push_back(out);
            continue;
        }
        int16_t controller = -1;
        double value = 0;
        if (kind == 0xB) {
            controller = int16_t(data1);
            value = data2 / 127.0;
        } else if (kind == 0xD) {
            controller = kAfterTouch;
            value = data1 / 127.0;
        } else if (kind == 0xE) {
            controller = kPitchBend;
            value = (data1 | data2 << 7) / 16383.0;
        }
        ParamID id = 0;
        if (controller >= 0 && midiMapping_ &&
            midiMapping_->getMidiControllerAssignment(0, channel, controller, id) == kResultOk)
            changes_.push_back({id, midi->deltaFrames, value});
    }
}

void TVst3AsEffect::SetParameter(int32_t index, float value) {
    if (index < 0 || size_t(index) >= paramIds_.size()) return;
    if (!active_) controller_->setParamNormalized(paramIds_[size_t(index)], value);
    QueueChange(index, value, 0);
}

float TVst3AsEffect::GetParameter(int32_t index) {
    if (index < 0 || size_t(index) >= paramIds_.size()) return 0.0f;
    return float(controller_->getParamNormalized(paramIds_[size_t(index)]));
}

void TVst3AsEffect::Process(float** inputs, float** outputs, int32_t frames) {
    if (!active_) return;
    if (!processing_) {
        processor_->setProcessing(1);
        processing_ = true;
    }
    THostObjects& o = *objects_;
    // The bus buffers over the host's channel pointers, in bus order.
    std::vector<AudioBusBuffers> ins(inputBusChannels_.size()), outs(outputBusChannels_.size());
    int32_t channel = 0;
    for (size_t b = 0; b < ins.size(); ++b) {
        ins[b].numChannels = inputBusChannels_[b];
        ins[b].channelBuffers32 = inputs + channel;
        channel += inputBusChannels_[b];
    }
    channel = 0;
    for (size_t b = 0; b < outs.size(); ++b) {
        outs[b].numChannels = outputBusChannels_[b];
        outs[b].channelBuffers32 = outputs + channel;
        channel += outputBusChannels_[b];
    }
    // The host's time, as it would give a VST 2 plug-in.
    ProcessContext& c = o.Context;
    std::memset(&c, 0, sizeof c);
    if (const auto* time = reinterpret_cast<const VstTimeInfo*>(Host(audioMasterGetTime, 0, 0))) {
        c.sampleRate = time->sampleRate;
        c.projectTimeSamples = TSamples(time->samplePos);
        c.tempo = time->tempo;
        c.projectTimeMusic = time->ppqPos;
        c.timeSigNumerator = time->timeSigNumerator;
        c.timeSigDenominator = time->timeSigDenominator;
        c.state = kTempoValid | kProjectTimeMusicValid | kTimeSigValid;
        if (time->flags & kVstTransportPlaying) c.state |= kPlaying;
    }
    o.InputChanges.Clear();
    for (const TChange& change : changes_) {
        int32_t queue = 0, point = 0;
        if (IParamValueQueue* q = o.InputChanges.addParameterData(change.Id, queue))
            q->addPoint(std::min(change.Frame, std::max(frames - 1, 0)), change.Value, point);
    }
    o.InputEvents.Events = events_;
    events_.clear();
    o.OutputEvents.Events.clear();
    o.OutputChanges.Clear();

    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = int32_t(ins.size());
    data.numOutputs = int32_t(outs.size());
    data.inputs = ins.empty() ? nullptr : ins.data();
    data.outputs = outs.empty() ? nullptr : outs.data();
    data.inputParameterChanges = &o.InputChanges;
    data.outputParameterChanges = &o.OutputChanges;
    data.inputEvents = &o.InputEvents;
    data.outputEvents = &o.OutputEvents;
    data.processContext = &c;
    processor_->process(data);
    // The controller follows the automation it played, as a host keeps it in step.
    for (const TChange& change : changes_)
        controller_->setParamNormalized(change.Id, change.Value);
    changes_.clear();

    // The plug-in's automation and MIDI, told as a VST 2 plug-in tells them.
    for (int32_t q = 0; q < o.OutputChanges.Count; ++q) {
        TValueQueue& queue = o.OutputChanges.Queues[size_t(q)];
        int32_t index = IndexOf(queue.Id);
        for (const auto& point : queue.Points)
            if (index >= 0) Host(audioMasterAutomate, index, 0, nullptr, float(point.second));
    }
    std::vector<VstMidiEvent> midi;
    for (const Event& e : o.OutputEvents.Events) {
        VstMidiEvent m{};
        m.type = kVstMidiType;
        m.byteSize = sizeof m;
        m.deltaFrames = e.sampleOffset;
        if (e.type == kNoteOnEvent) {
            m.midiData[0] = char(0x90 | (e.noteOn.channel & 0x0F));
            m.midiData[1] = char(e.noteOn.pitch);
            m.midiData[2] = char(std::lround(e.noteOn.velocity * 127.0f));
        } else if (e.type == kNoteOffEvent) {
            m.midiData[0] = char(0x80 | (e.noteOff.channel & 0x0F));
            m.midiData[1] = char(e.noteOff.pitch);
            m.midiData[2] = char(std::lround(e.noteOff.velocity * 127.0f));
        } else if (e.type == kLegacyMIDICCOutEvent) {
            const LegacyMIDICCOutEvent& cc = e.midiCCOut;
            if (cc.controlNumber == kPitchBend) {
                m.midiData[0] = char(0xE0 | (cc.channel & 0x0F));
                m.midiData[1] = char(cc.value);
                m.midiData[2] = char(cc.value2);
            } else if (cc.controlNumber == kAfterTouch) {
                m.midiData[0] = char(0xD0 | (cc.channel & 0x0F));
                m.midiData[1] = char(cc.value);
            } else if (cc.controlNumber == kCtrlProgramChange) {
                m.midiData[0] = char(0xC0 | (cc.channel & 0x0F));
                m.midiData[1] = char(cc.value);
            } else if (cc.controlNumber == kCtrlPolyPressure) {
                m.midiData[0] = char(0xA0 | (cc.channel & 0x0F));
                m.midiData[1] = char(cc.value);
                m.midiData[2] = char(cc.value2);
            } else if (cc.controlNumber < 128) {
                m.midiData[0] = char(0xB0 | (cc.channel & 0x0F));
                m.midiData[1] = char(cc.controlNumber);
                m.midiData[2] = char(cc.value);
            } else {
                continue; // a controller number of no MIDI message
            }
        } else {
            continue;
        }
        midi.push_back(m);
    }
    if (!midi.empty()) {
        std::vector<uint8_t> listBytes(offsetof(VstEvents, events) + sizeof(VstEvent*) * midi.size());
        auto* list = reinterpret_cast<VstEvents*>(listBytes.data());
        list->numEvents = int32_t(midi.size());
        for (size_t i = 0; i < midi.size(); ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
        Host(audioMasterProcessEvents, 0, 0, list);
    }
}

VstIntPtr TVst3AsEffect::OpenView(HWND parent) {
    if (view_ || !parent) return 0;
    view_ = controller_->createView("editor");
    if (!view_) return 0;
    if (view_->isPlatformTypeSupported(kPlatformTypeHWND) != kResultOk) {
        Let(view_);
        return 0;
    }
    view_->setFrame(static_cast<IPlugFrame*>(objects_.get()));
    if (view_->attached(parent, kPlatformTypeHWND) != kResultOk) {
        view_->setFrame(nullptr);
        Let(view_);
        return 0;
    }
    ViewRect size{};
    if (view_->getSize(&size) == kResultOk)
        viewRect_ = ERect{0, 0, int16_t(size.bottom - size.top), int16_t(size.right - size.left)};
    return 1;
}

void TVst3AsEffect::CloseView() {
    if (!view_) return;
    view_->removed();
    view_->setFrame(nullptr);
    Let(view_);
}

VstIntPtr TVst3AsEffect::Dispatch(int32_t opcode, int32_t index, VstIntPtr value, void* ptr, float opt) {
    auto copyOut = [ptr](const std::string& text, size_t room) {
        if (!ptr) return;
        size_t length = std::min(text.size(), room - 1);
        std::memcpy(ptr, text.data(), length);
        static_cast<char*>(ptr)[length] = 0;
    };
    switch (opcode) {
    case effClose:
        Close();
        return 1;
    case effSetSampleRate:
        sampleRate_ = int32_t(opt + 0.5f);
        return 0;
    case effSetBlockSize:
        blockSize_ = int32_t(value);
        return 0;
    case effMainsChanged:
        Activate(value != 0);
        return 0;
    case effStartProcess:
        if (active_ && !processing_) {
            processor_->setProcessing(1);
            processing_ = true;
        }
        return 0;
    case effStopProcess:
        if (processing_) processor_->setProcessing(0);
        processing_ = false;
        return 0;
    case effProcessEvents:
        QueueMidi(static_cast<const VstEvents*>(ptr));
        return 1;
    case effGetEffectName:
        copyOut(name_, 64);
        return 1;
    case effGetVendorString:
        copyOut(vendor_, 64);
        return 1;
    case effGetParamName:
    case effGetParamLabel:
    case effGetParamDisplay: {
        if (index < 0 || size_t(index) >= paramIds_.size()) return 0;
        const ParamID id = paramIds_[size_t(index)];
        if (opcode == effGetParamDisplay) {
            String128 text{};
            controller_->getParamStringByValue(id, controller_->getParamNormalized(id), text);
            copyOut(Narrow(text, 128), 64);
            return 1;
        }
        for (int32_t i = 0; i < controller_->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller_->getParameterInfo(i, info) == kResultOk && info.id == id) {
                copyOut(Narrow(opcode == effGetParamName ? info.title : info.units, 128), 64);
                return 1;
            }
        }
        return 0;
    }
    case effCanBeAutomated:
        return index >= 0 && size_t(index) < paramIds_.size() ? 1 : 0;
    case effGetProgram:
        if (!hasProgramParam_ || programs_ <= 1) return 0;
        return VstIntPtr(std::lround(controller_->getParamNormalized(programParam_) * (programs_ - 1)));
    case effSetProgram:
        if (hasProgramParam_ && programs_ > 1 && value >= 0 && value < programs_) {
            // As a host switches programs: the controller's program parameter, and the same change
            // to the processor with its next block.
            const double normalized = double(value) / (programs_ - 1);
            controller_->setParamNormalized(programParam_, normalized);
            changes_.push_back({programParam_, 0, normalized});
        }
        return 0;
    case effGetProgramName:
    case effGetProgramNameIndexed: {
        int32_t program =
            opcode == effGetProgramName ? int32_t(Dispatch(effGetProgram, 0, 0, nullptr, 0)) : index;
        String128 name{};
        if (!units_ || programs_ <= 0 || units_->getProgramName(programList_, program, name) != kResultOk) {
            copyOut("", 24);
            return 0;
        }
        copyOut(Narrow(name, 128), 24);
        return 1;
    }
    case effGetChunk:
        return GetState(static_cast<void**>(ptr));
    case effSetChunk:
        return SetState(ptr, value);
    case effGetTailSize:
        return VstIntPtr(processor_->getTailSamples());
    case effEditOpen:
        return OpenView(static_cast<HWND>(ptr));
    case effEditClose:
        CloseView();
        return 0;
    case effEditGetRect:
        if (ptr) *static_cast<ERect**>(ptr) = &viewRect_;
        return viewRect_.right > 0 ? 1 : 0;
    default:
        return 0;
    }
}

} // namespace sidecar::testhost
