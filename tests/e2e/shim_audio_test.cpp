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

#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"
#include "vst2/vst2abi.h"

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

} // namespace
