// The shim's audio path with the shim loaded in this 64-bit process as a host loads it: once the
// plug-in runs, a block allocates nothing on the host's audio thread, with MIDI both ways and
// parameter changes from the audio loop. The shim's calls to the C library's allocator are
// counted through its import table, on the calling thread only.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <type_traits>
#include <vector>

#include "host/testhost/testhostvst3objects.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"
#include "vst2/vst2abi.h"
#include "vst3/vst3abi.h"

using namespace sidecar;
using namespace sidecar::vst2;

namespace {

std::atomic<DWORD> gCountedThread{0};
std::atomic<int> gAllocations{0};
std::atomic<int> gMidiOut{0};
void* (*gMalloc)(size_t) = nullptr;
void* (*gCalloc)(size_t, size_t) = nullptr;
void* (*gRealloc)(void*, size_t) = nullptr;

void Count() {
    if (GetCurrentThreadId() == gCountedThread) ++gAllocations;
}
void* CountingMalloc(size_t size) {
    Count();
    return gMalloc(size);
}
void* CountingCalloc(size_t count, size_t size) {
    Count();
    return gCalloc(count, size);
}
void* CountingRealloc(void* block, size_t size) {
    Count();
    return gRealloc(block, size);
}

// Points the module's import of dll!function at replacement; returns the old target.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    auto* nt =
        reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(reinterpret_cast<char*>(base + d->Name), dll) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char*>(byName->Name), function) != 0) continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &protection);
            void* old = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(void*), protection, &protection);
            return old;
        }
    }
    return nullptr;
}

VstTimeInfo gTime{};

VstIntPtr __cdecl Host(AEffect*, int32_t opcode, int32_t, VstIntPtr, void* ptr, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&gTime);
    case audioMasterProcessEvents:
        if (ptr) gMidiOut += static_cast<VstEvents*>(ptr)->numEvents;
        return 1;
    default:
        return 0;
    }
}

TEST(ShimAudio, SteadyBlocksAllocateNothingOnTheHostsAudioThread) {
    for (const char* name : {"sidecar_synth", "sidecar_gain_delay"}) {
        SCOPED_TRACE(name);
        std::string folder = UniqueTempPath("wrapped_audio");
        THostRun wrap = RunSidecarHost({"wrap", e2e::Vst2PluginPath(name), "--out", folder});
        ASSERT_EQ(wrap.ExitCode, 0u) << wrap.Err;
        HMODULE module = LoadLibraryA((folder + "\\" + name + "_x64.dll").c_str());
        ASSERT_NE(module, nullptr);
        auto entry = reinterpret_cast<VstPluginMainProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
        AEffect* effect = entry(Host);
        ASSERT_NE(effect, nullptr);
        // The wrapped file loads the one shim library of the process, where the work is done. It
        // stays loaded, so the second round finds its imports patched already.
        HMODULE shim = GetModuleHandleA("SidecarShim64.dll");
        ASSERT_NE(shim, nullptr);
        auto patch = [shim](const char* function, void* replacement, auto& original) {
            void* old = PatchImport(shim, "msvcrt.dll", function, replacement);
            if (old && old != replacement)
                original = reinterpret_cast<std::remove_reference_t<decltype(original)>>(old);
        };
        patch("malloc", reinterpret_cast<void*>(&CountingMalloc), gMalloc);
        patch("calloc", reinterpret_cast<void*>(&CountingCalloc), gCalloc);
        patch("realloc", reinterpret_cast<void*>(&CountingRealloc), gRealloc);
        ASSERT_TRUE(gMalloc && gCalloc && gRealloc);

        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 64, nullptr, 0.0f);
        gCountedThread = GetCurrentThreadId();
        gAllocations = 0;
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
        // The counter sees the shim's allocations: the resume sizes the block.
        EXPECT_GT(gAllocations, 0);

        // Room for a host that passes three times the block size it announced.
        std::vector<std::vector<float>> in(size_t(effect->numInputs), std::vector<float>(192, 0.25f));
        std::vector<std::vector<float>> out(size_t(effect->numOutputs), std::vector<float>(192));
        std::vector<float*> inputs, outputs;
        for (auto& channel : in)
            inputs.push_back(channel.data());
        for (auto& channel : out)
            outputs.push_back(channel.data());
        VstMidiEvent note{};
        note.type = kVstMidiType;
        note.byteSize = sizeof note;
        VstEvents list{};
        list.numEvents = 1;
        list.events[0] = reinterpret_cast<VstEvent*>(&note);
        gTime.sampleRate = 44100;
        gTime.tempo = 120;
        gTime.flags = kVstTransportPlaying | kVstTempoValid | kVstPpqPosValid;
        gMidiOut = 0;
        auto block = [&](int i) {
            if (i % 10 == 0) { // a note on or off, and an automated parameter, from the audio loop
                note.deltaFrames = i % 64;
                note.midiData[0] = char(i % 20 == 0 ? 0x90 : 0x80);
                note.midiData[1] = 60;
                note.midiData[2] = 100;
                effect->dispatcher(effect, effProcessEvents, 0, 0, &list, 0.0f);
                if (effect->numParams > 0) effect->setParameter(effect, 0, float(i % 100) / 100.0f);
            }
            gTime.samplePos = double(i) * 64;
            gTime.ppqPos = gTime.samplePos / 44100 * 2;
            effect->processReplacing(effect, inputs.data(), outputs.data(), i % 25 == 7 ? 192 : 64);
        };
        for (int i = 0; i < 50; ++i)
            block(i);
        gAllocations = 0;
        for (int i = 50; i < 250; ++i)
            block(i);
        EXPECT_EQ(gAllocations, 0);
        if (std::string(name) == "sidecar_synth") {
            EXPECT_GT(gMidiOut, 0); // the synth's answers came back
        }
        gCountedThread = 0;
        effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        FreeLibrary(module);
    }
}

// The same through the VST 3 face: the module loaded as a VST 3 host loads it, notes, a mapped
// controller and automation inside the block (which splits it) from the audio loop.
TEST(ShimAudio, Vst3FaceSteadyBlocksAllocateNothingOnTheHostsAudioThread) {
    namespace v3 = sidecar::vst3;
    for (const char* name : {"sidecar_synth", "sidecar_gain_delay"}) {
        SCOPED_TRACE(name);
        std::string folder = UniqueTempPath("wrapped_vst3_audio");
        THostRun wrap = RunSidecarHost({"wrap", e2e::Vst2PluginPath(name), "--as", "vst3", "--out", folder});
        ASSERT_EQ(wrap.ExitCode, 0u) << wrap.Err;
        const std::string stem = std::string(name) + "_x64.vst3";
        HMODULE module = LoadLibraryA((folder + "\\" + stem + "\\Contents\\x86_64-win\\" + stem).c_str());
        ASSERT_NE(module, nullptr);
        auto entry = reinterpret_cast<v3::GetFactoryProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "GetPluginFactory")));
        ASSERT_NE(entry, nullptr);
        v3::IPluginFactory* factory = entry();
        ASSERT_NE(factory, nullptr);
        v3::PClassInfo info{};
        ASSERT_EQ(factory->getClassInfo(0, &info), v3::kResultOk);
        void* made = nullptr;
        ASSERT_EQ(factory->createInstance(info.cid, v3::IID_IComponent.Bytes, &made), v3::kResultOk);
        auto* component = static_cast<v3::IComponent*>(made);
        ASSERT_EQ(component->initialize(nullptr), v3::kResultOk);
        void* asked = nullptr;
        component->queryInterface(v3::IID_IAudioProcessor.Bytes, &asked);
        auto* processor = static_cast<v3::IAudioProcessor*>(asked);
        asked = nullptr;
        component->queryInterface(v3::IID_IMidiMapping.Bytes, &asked);
        auto* mapping = static_cast<v3::IMidiMapping*>(asked);
        ASSERT_NE(processor, nullptr);

        HMODULE shim = GetModuleHandleA("SidecarShim64.dll");
        ASSERT_NE(shim, nullptr);
        auto patch = [shim](const char* function, void* replacement, auto& original) {
            void* old = PatchImport(shim, "msvcrt.dll", function, replacement);
            if (old && old != replacement)
                original = reinterpret_cast<std::remove_reference_t<decltype(original)>>(old);
        };
        patch("malloc", reinterpret_cast<void*>(&CountingMalloc), gMalloc);
        patch("calloc", reinterpret_cast<void*>(&CountingCalloc), gCalloc);
        patch("realloc", reinterpret_cast<void*>(&CountingRealloc), gRealloc);
        ASSERT_TRUE(gMalloc && gCalloc && gRealloc);

        v3::ProcessSetup setup{v3::kRealtime, v3::kSample32, 64, 44100.0};
        ASSERT_EQ(processor->setupProcessing(setup), v3::kResultOk);
        gCountedThread = GetCurrentThreadId();
        gAllocations = 0;
        component->setActive(1);
        processor->setProcessing(1);
        EXPECT_GT(gAllocations, 0); // the counter sees the shim's allocations

        // Buses as the face describes them, with room for three times the block size.
        std::vector<std::vector<float>> channels;
        std::vector<std::vector<float*>> pointers[2];
        std::vector<v3::AudioBusBuffers> buses[2];
        for (int dir = 0; dir < 2; ++dir) {
            for (int32_t b = 0; b < component->getBusCount(v3::kAudio, dir); ++b) {
                v3::BusInfo bus{};
                component->getBusInfo(v3::kAudio, dir, b, bus);
                pointers[dir].emplace_back();
                for (int32_t c = 0; c < bus.channelCount; ++c) {
                    channels.emplace_back(192, 0.25f);
                    pointers[dir].back().push_back(channels.back().data());
                }
            }
            for (auto& bus : pointers[dir]) {
                v3::AudioBusBuffers buffers{};
                buffers.numChannels = int32_t(bus.size());
                buffers.channelBuffers32 = bus.data();
                buses[dir].push_back(buffers);
            }
        }
        testhost::TParameterChanges changes(8);
        testhost::TEventList events, outEvents;
        events.Events.reserve(4);
        outEvents.Events.reserve(4096);
        v3::ProcessContext context{};
        context.state = v3::kPlaying | v3::kTempoValid | v3::kProjectTimeMusicValid;
        context.sampleRate = 44100;
        context.tempo = 120;
        v3::ProcessData data{};
        data.processMode = v3::kRealtime;
        data.symbolicSampleSize = v3::kSample32;
        data.numInputs = int32_t(buses[0].size());
        data.numOutputs = int32_t(buses[1].size());
        data.inputs = buses[0].empty() ? nullptr : buses[0].data();
        data.outputs = buses[1].data();
        data.inputParameterChanges = &changes;
        data.inputEvents = &events;
        data.outputEvents = &outEvents;
        data.processContext = &context;
        for (auto& queue : changes.Queues)
            queue.Points.reserve(4);
        size_t notesOut = 0;
        auto block = [&](int i) {
            changes.Clear();
            events.Events.clear();
            outEvents.Events.clear();
            if (i % 10 == 0) { // a note, a controller and automation inside the block
                v3::Event note{};
                note.sampleOffset = i % 64;
                note.type = i % 20 == 0 ? v3::kNoteOnEvent : v3::kNoteOffEvent;
                note.noteOn.pitch = 60;
                note.noteOn.velocity = 0.8f;
                events.Events.push_back(note);
                int32_t index = 0, point = 0;
                v3::ParamID controller = 0;
                if (mapping && mapping->getMidiControllerAssignment(0, 0, 7, controller) == v3::kResultOk)
                    changes.addParameterData(controller, index)->addPoint(5, 0.5, point);
                changes.addParameterData(0, index)->addPoint(17, double(i % 100) / 100.0, point);
            }
            data.numSamples = i % 25 == 7 ? 192 : 64;
            context.projectTimeSamples = int64_t(i) * 64;
            context.projectTimeMusic = double(context.projectTimeSamples) / 44100 * 2;
            processor->process(data);
            notesOut += outEvents.Events.size();
        };
        for (int i = 0; i < 50; ++i)
            block(i);
        gAllocations = 0;
        for (int i = 50; i < 250; ++i)
            block(i);
        EXPECT_EQ(gAllocations, 0);
        if (std::string(name) == "sidecar_synth") {
            EXPECT_GT(notesOut, 0u); // the synth's answers came back as output events
        }
        gCountedThread = 0;
        processor->setProcessing(0);
        component->setActive(0);
        if (mapping) mapping->release();
        processor->release();
        component->terminate();
        component->release();
        factory->release();
        FreeLibrary(module);
    }
}

} // namespace
