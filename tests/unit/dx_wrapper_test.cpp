// The DirectX wrapper in one process against our registered test filters: loading and the
// description, parameters, programs, state, streaming and the per-block path with its edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/unit/dx_fixture.h"
#include "util/bytestream.h"

using namespace sidecar;
using namespace sidecar::dxhost;
using namespace sidecar::dxtest;

namespace {
float Ramp(int i) {
    return 0.001f * float(i % 400) - 0.2f;
}

// Fills the input with Ramp, processes, and checks every output value against factor x input
// and the slack behind the block against untouched zeros.
void ExpectScaledBlock(TDShowPlugin& plugin, int frames, float factor, int expectedResult) {
    TBlock block(plugin, frames);
    for (size_t i = 0; i < block.In[0].size(); ++i)
        block.In[0][i] = Ramp(int(i));
    EXPECT_EQ(plugin.ProcessPins(block.InPointers.data(), block.OutPointers.data(), frames), expectedResult);
    int values = frames * plugin.PinTable(false)[0].Channels;
    int mismatches = 0;
    for (int i = 0; i < values; ++i) {
        volatile float expected = factor * block.In[0][size_t(i)]; // rounded to float as the filter's
        if (block.Out[0][size_t(i)] != expected && ++mismatches < 5)
            ADD_FAILURE() << "value " << i << ": " << block.Out[0][size_t(i)] << ", expected " << expected;
    }
    for (size_t i = size_t(values); i < block.Out[0].size(); ++i)
        if (block.Out[0][i] != 0.0f && ++mismatches < 5) ADD_FAILURE() << "written past the block at " << i;
    EXPECT_EQ(mismatches, 0);
}

std::vector<int> Controller(const TRecordingHost& host, uint8_t number) {
    std::vector<int> values;
    for (const TMidiBytes& m : host.Midi)
        if (m[0] == 0xB0 && m[1] == number) values.push_back(m[2]);
    return values;
}
} // namespace

TEST(DxWrapper, GainEffectDescribesItself) {
    TRecordingHost host;
    auto gain = LoadFilter(host, TFilter::Gain);
    ASSERT_TRUE(gain->IsLoaded());
    EXPECT_EQ(gain->StreamMode, kStreamStereo) << "streams connect right after the load";
    EXPECT_EQ(gain->FormatFlags,
              kFormatMonoToMono | kFormatStereoToStereo | kFormatMonoToStereo | kFormatStereoToMono);
    ASSERT_EQ(gain->InputCount(), 1);
    ASSERT_EQ(gain->OutputCount(), 1);
    EXPECT_STREQ(gain->PinTable(true)[0].Name, "In");
    EXPECT_EQ(gain->PinTable(true)[0].Channels, 2);
    EXPECT_STREQ(gain->PinTable(false)[0].Name, "Out");
    EXPECT_EQ(gain->PinTable(false)[0].Channels, 2);
    EXPECT_EQ(gain->GetFlags(), 0x80 | 0x200 | 0x101010);
    EXPECT_TRUE(gain->IsEffectPlugin());
    EXPECT_FALSE(gain->IsSynthPlugin());
    EXPECT_FALSE(gain->TakesMidi());
    EXPECT_EQ(gain->GetCategory(), "effect");
    EXPECT_EQ(gain->PropertyPages.size(), 2u);
    ASSERT_EQ(gain->GetParamCount(), 3);
    EXPECT_EQ(gain->GetParamName(0), "Gain");
    EXPECT_EQ(gain->GetParamLabel(0), "%");
    EXPECT_EQ(gain->GetParamName(2), "Shape");
    EXPECT_EQ(gain->GetParamName(3), "") << "past the count";
    ASSERT_EQ(gain->GetProgramCount(), 3);
    EXPECT_EQ(gain->GetProgramName(0), "Quarter");
    EXPECT_EQ(gain->GetProgramName(2), "Full inverted");
    EXPECT_EQ(gain->GetProgramName(3), "");
}

TEST(DxWrapper, ParametersScaleToTheirRangeAndDisplayByType) {
    TRecordingHost host;
    auto gain = LoadFilter(host, TFilter::Gain);
    gain->SetProgram(0); // Quarter: gain 25 of 0..100
    EXPECT_FLOAT_EQ(gain->GetParamValue(0), 0.25f);
    EXPECT_EQ(gain->GetParamDisplay(0), "25");
    gain->SetParamValue(0, false, 0.5f, true);
    EXPECT_EQ(gain->GetParamDisplay(0), "50");
    ASSERT_EQ(host.Automated.size(), 1u);
    EXPECT_EQ(host.Automated[0], std::make_pair(0, 0.5f));

    EXPECT_EQ(gain->GetParamDisplay(1), "False");
    gain->SetParamValue(1, false, 1.0f, false);
    EXPECT_EQ(gain->GetParamDisplay(1), "True");
    gain->SetParamValue(2, false, 1.0f, false);
    EXPECT_EQ(gain->GetParamDisplay(2), "2") << "enum: the value rounded";

    // A value the filter refuses changes nothing and reports nothing.
    gain->SetParamValue(0, false, 2.0f, true);
    EXPECT_EQ(gain->GetParamDisplay(0), "50");
    EXPECT_EQ(host.Automated.size(), 1u);
    EXPECT_EQ(gain->GetParamValue(7), 0.0f);
}

TEST(DxWrapper, IdentityAndCategory) {
    TRecordingHost host;
    auto gain = LoadFilter(host, TFilter::Gain, 5);
    ASSERT_TRUE(gain->IsLoaded()) << "type 5 without IMfxSoftSynth still loads";
    EXPECT_TRUE(gain->IsEffectPlugin());
    EXPECT_EQ(gain->GetCategory(), "synth");
    PluginLoadId id;
    id.ClassId = ClassIdOf(TFilter::Gain);
    for (int type : {1, 5, 0, 7}) {
        id.PluginType = type;
        EXPECT_EQ(gain->IsSamePlugin(id), type == 1 || type == 5) << type;
    }
    id.PluginType = 1;
    id.ClassId = ClassIdOf(TFilter::Synth);
    EXPECT_FALSE(gain->IsSamePlugin(id));
}

TEST(DxWrapper, PinLayoutsOfTheVariants) {
    TRecordingHost host;
    auto two = LoadFilter(host, TFilter::TwoOutputs);
    ASSERT_EQ(two->OutputCount(), 2);
    EXPECT_EQ(two->PinTable(false)[0].Channels, 2);
    EXPECT_EQ(two->PinTable(false)[1].Channels, 2);
    EXPECT_TRUE(two->GetFlags() & 0x20);
    EXPECT_EQ(two->Intf.RendererPins.size(), 2u);

    auto none = LoadFilter(host, TFilter::AcceptsNothing);
    ASSERT_TRUE(none->IsLoaded());
    EXPECT_EQ(none->InputCount(), 0);
    EXPECT_EQ(none->OutputCount(), 0);
    EXPECT_FALSE(none->GetFlags() & 0x200);
    EXPECT_EQ(none->StreamMode, kStreamStopped);
    EXPECT_EQ(none->ProcessPins(nullptr, nullptr, 64), 0);

    auto inPlace = LoadFilter(host, TFilter::InPlace);
    EXPECT_TRUE(inPlace->FormatFlags & kFormatInPlaceStereo);
    EXPECT_EQ(inPlace->StreamMode, kStreamInPlaceStereo);
    EXPECT_FALSE(inPlace->InPlaceNeedsInit);
}

TEST(DxWrapper, OptionZeroRestartsWithTheLargerBufferOthersDoNot) {
    TRecordingHost host;
    auto gain = LoadFilter(host, TFilter::Gain, 1, 512);
    auto bufferSize = [&] {
        ALLOCATOR_PROPERTIES p{};
        IMemAllocator* allocator = gain->Objects.SourcePinObject->Allocator();
        if (!allocator || FAILED(allocator->GetProperties(&p))) return -1L;
        return p.cbBuffer;
    };
    EXPECT_EQ(bufferSize(), 4096);
    gain->TBaseAudioPlugin::SetOption(0, true); // as if set without the wrapper's reaction
    gain->SetOption(1, false);
    EXPECT_EQ(bufferSize(), 4096) << "option 1 does not restart";
    gain->SetOption(0, true);
    EXPECT_EQ(bufferSize(), 8192) << "option 0 restarts: 1024 frames x 2 channels x 4 bytes";
    EXPECT_EQ(gain->StreamMode, kStreamStereo);
}

TEST(DxWrapper, BlocksThroughThePins) {
    TRecordingHost host;
    auto gain = LoadFilter(host, TFilter::Gain);
    ExpectScaledBlock(*gain, 256, 0.5f, 512);
    EXPECT_EQ(gain->Intf.Sample->GetActualDataLength(), 2048) << "256 stereo frames";
    EXPECT_EQ(gain->Intf.Sample->IsDiscontinuity(), S_FALSE) << "cleared after the first block";
    gain->SetParamValue(1, false, 1.0f, false); // invert
    ExpectScaledBlock(*gain, 100, -0.5f, 200);

    auto pieces = LoadFilter(host, TFilter::TwoPieces);
    ExpectScaledBlock(*pieces, 256, 2.0f, 512);
    auto over = LoadFilter(host, TFilter::OverDelivers);
    ExpectScaledBlock(*over, 256, 3.0f, 512);
    auto inPlace = LoadFilter(host, TFilter::InPlace);
    ExpectScaledBlock(*inPlace, 256, 0.25f, 2048);
}

TEST(DxWrapper, TwoOutputsFillTheirOwnBuses) {
    TRecordingHost host;
    auto two = LoadFilter(host, TFilter::TwoOutputs);
    TBlock block(*two, 128);
    for (size_t i = 0; i < block.In[0].size(); ++i)
        block.In[0][i] = Ramp(int(i));
    EXPECT_EQ(two->ProcessPins(block.InPointers.data(), block.OutPointers.data(), 128), 256);
    for (int i = 0; i < 256; ++i) {
        volatile float half = 0.5f * block.In[0][size_t(i)];
        ASSERT_EQ(block.Out[0][size_t(i)], block.In[0][size_t(i)]) << i;
        ASSERT_EQ(block.Out[1][size_t(i)], half) << i;
    }
}

TEST(DxWrapper, NullInputsAndStoppedStreams) {
    TRecordingHost host;
    auto gain = LoadFilter(host, TFilter::Gain);
    TBlock block(*gain, 64);
    std::fill(block.Out[0].begin(), block.Out[0].begin() + 128, 0.75f);
    EXPECT_EQ(gain->ProcessPins(nullptr, block.OutPointers.data(), 64), 128)
        << "works on what the outputs hold";
    EXPECT_EQ(block.Out[0][0], 0.375f);
    EXPECT_EQ(block.Out[0][127], 0.375f);

    gain->Disconnect();
    EXPECT_EQ(gain->StreamMode, kStreamStopped);
    EXPECT_FALSE(gain->StreamsConnected);
    std::fill(block.Out[0].begin(), block.Out[0].end(), 0.75f);
    std::fill(block.In[0].begin(), block.In[0].end(), 0.125f);
    EXPECT_EQ(gain->ProcessPins(block.InPointers.data(), block.OutPointers.data(), 64), 0);
    EXPECT_EQ(block.Out[0][0], 0.75f) << "mode 0 leaves the outputs alone";

    gain->SetActive(true); // activation brings a stopped stream back
    EXPECT_EQ(gain->StreamMode, kStreamStereo);
    ExpectScaledBlock(*gain, 64, 0.5f, 128);
}

TEST(DxWrapper, SampleReleasedOnceTooOftenIsReplaced) {
    TRecordingHost host;
    auto filter = LoadFilter(host, TFilter::ReleasesTwice);
    for (int i = 0; i < 4; ++i)
        ExpectScaledBlock(*filter, 128, 0.5f, 256);
    EXPECT_NE(filter->Intf.Sample, nullptr);
}

TEST(DxWrapper, StateRoundTripAndRefusedState) {
    TRecordingHost host;
    auto gain = LoadFilter(host, TFilter::Gain);
    gain->SetProgram(2);
    TByteStream saved;
    gain->SaveLoadState(saved, TBaseAudioPlugin::TStateDirection::Save);
    ASSERT_EQ(saved.Size(), 16);
    EXPECT_EQ(std::memcmp(saved.Data(), "SDXG", 4), 0);

    auto fresh = LoadFilter(host, TFilter::Gain);
    EXPECT_EQ(fresh->GetParamDisplay(0), "50");
    saved.SetPosition(0);
    fresh->SaveLoadState(saved, TBaseAudioPlugin::TStateDirection::Load);
    EXPECT_EQ(fresh->GetParamDisplay(0), "100");
    EXPECT_EQ(fresh->GetParamDisplay(1), "True");

    TByteStream damaged;
    damaged.Write("SDXG\x01", 5);
    damaged.SetPosition(0);
    EXPECT_THROW(fresh->SaveLoadState(damaged, TBaseAudioPlugin::TStateDirection::Load), std::runtime_error)
        << "a refused state is an error";
    EXPECT_EQ(fresh->GetParamDisplay(0), "100");
}

TEST(DxWrapper, SynthGetsMidiOncePerBlockAndAnswers) {
    TRecordingHost host;
    auto synth = LoadFilter(host, TFilter::Synth, 5);
    ASSERT_TRUE(synth->IsLoaded());
    EXPECT_TRUE(synth->IsSynthPlugin());
    EXPECT_TRUE(synth->TakesMidi());
    EXPECT_EQ(synth->GetCategory(), "synth");
    EXPECT_EQ(synth->GetMidiKeyName(36), "Drum 36");
    EXPECT_EQ(synth->GetMidiKeyName(60), "");

    synth->SetPlaying(true);
    EXPECT_EQ(Controller(host, 23), std::vector<int>{1}) << "start notification";
    TBlock block(*synth, 256);
    synth->ProcessPins(block.InPointers.data(), block.OutPointers.data(), 256);
    EXPECT_TRUE(Controller(host, 24).empty()) << "no input call for a block without MIDI";

    EXPECT_EQ(synth->PendingMidiCapacity(), 16);
    for (int i = 0; i < 19; ++i)
        synth->MidiMessage(0, 0xB0 | (70 + i) << 8, 0);
    synth->MidiMessage(0, 0x90 | 69 << 8 | 100 << 16, 0);
    EXPECT_EQ(synth->PendingMidiCapacity(), 24);
    synth->SetSongPosition(44100, false);
    EXPECT_EQ(synth->ProcessPins(block.InPointers.data(), block.OutPointers.data(), 256), 512);
    EXPECT_EQ(synth->PendingMidiCapacity(), 8);
    EXPECT_EQ(Controller(host, 24), std::vector<int>{20}) << "one queue of twenty";
    EXPECT_EQ(Controller(host, 25), std::vector<int>{1}) << "all at the block's start, index bound kept";
    EXPECT_EQ(Controller(host, 7), std::vector<int>{120}) << "tempo map";
    EXPECT_EQ(Controller(host, 20), std::vector<int>{22}) << "0.5 s = 22050 samples";
    bool wheel = false, program = false;
    for (const TMidiBytes& m : host.Midi) {
        wheel = wheel || (m[0] == 0xE0 && m[1] == 0x7F && m[2] == 0x3F);
        program = program || (m[0] == 0xC0 && m[1] == 69);
    }
    EXPECT_TRUE(wheel);
    EXPECT_TRUE(program);
    float peak = 0.0f;
    for (int i = 0; i < 512; ++i)
        peak = std::max(peak, std::fabs(block.Out[0][size_t(i)]));
    EXPECT_GT(peak, 0.2f) << "the note sounds";
}

TEST(DxWrapper, CarelessAnswersAreReadSafely) {
    TRecordingHost host;
    auto filter = LoadFilter(host, TFilter::BadAnswers);
    ASSERT_TRUE(filter->IsLoaded());
    EXPECT_TRUE(filter->PropertyPages.empty()) << "a count without a list";
    ASSERT_EQ(filter->InputCount(), 1);
    EXPECT_STREQ(filter->PinTable(true)[0].Name, "") << "an id call that gives no id";
    TBlock block(*filter, 64);
    for (size_t i = 0; i < block.In[0].size(); ++i)
        block.In[0][i] = Ramp(int(i));
    EXPECT_EQ(filter->ProcessPins(block.InPointers.data(), block.OutPointers.data(), 64), 4)
        << "a length of 1 GiB is cut to the sample's 16 bytes; a sample without a buffer is skipped";
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(block.Out[0][i], 7.0f);
    for (size_t i = 4; i < 128; ++i)
        ASSERT_EQ(block.Out[0][i], block.In[0][i]) << i;
    for (size_t i = 128; i < block.Out[0].size(); ++i)
        ASSERT_EQ(block.Out[0][i], 0.0f) << "written past the block at " << i;
}

TEST(DxWrapper, SynthThatRefusesOrFaultsInItsConnectionIsNotLoaded) {
    TRecordingHost host;
    for (TFilter filter : {TFilter::RefusingSynth, TFilter::FaultingSynth}) {
        auto synth = LoadFilter(host, filter, 5);
        EXPECT_FALSE(synth->IsLoaded()) << int(filter);
        EXPECT_EQ(synth->Intf.Filter, nullptr);
        EXPECT_EQ(synth->Intf.SoftSynth, nullptr);
    }
    auto good = LoadFilter(host, TFilter::Synth, 5);
    EXPECT_TRUE(good->IsLoaded()) << "the process goes on";
}

TEST(DxWrapper, TransportReachesTheSynthInTicks) {
    TRecordingHost host; // 960 ticks = 22050 samples
    auto synth = LoadFilter(host, TFilter::Synth, 5);
    synth->SetSongPosition(22050 * 3, true);
    EXPECT_TRUE(Controller(host, 26).empty()) << "no loop while stopped";
    synth->SetPlaying(true);
    EXPECT_EQ(Controller(host, 23), std::vector<int>{1});
    TBlock block(*synth, 256);
    synth->ProcessPins(block.InPointers.data(), block.OutPointers.data(), 256);
    synth->SetSongPosition(22050 * 7, false);
    EXPECT_TRUE(Controller(host, 26).empty()) << "no loop without a jump";
    synth->SetSongPosition(22050 * 2, true);
    EXPECT_EQ(Controller(host, 26), std::vector<int>{2}) << "the new position";
    EXPECT_EQ(Controller(host, 27), std::vector<int>{7}) << "the old position (less one sample)";
    synth->SetSongPosition(22050 * 5 - 256, false);
    synth->SetPlaying(false);
    EXPECT_EQ(Controller(host, 23), (std::vector<int>{1, 0}));
    EXPECT_EQ(Controller(host, 28), std::vector<int>{5}) << "the last block's last frame, not its start (4)";
}

TEST(DxWrapper, MonoOnlyFilterStreamsInMonoAfterStereoFails) {
    TRecordingHost host;
    auto mono = LoadFilter(host, TFilter::MonoOnly, 1, 512);
    EXPECT_EQ(mono->FormatFlags, kFormatMonoToMono);
    ASSERT_EQ(mono->InputCount(), 1);
    EXPECT_EQ(mono->PinTable(true)[0].Channels, 1);
    EXPECT_EQ(mono->PinTable(false)[0].Channels, 1);
    EXPECT_EQ(mono->StreamMode, kStreamMono);
    ALLOCATOR_PROPERTIES p{};
    mono->Objects.SourcePinObject->Allocator()->GetProperties(&p);
    EXPECT_EQ(p.cbBuffer, 2048) << "512 frames x 1 channel x 4 bytes";
    TBlock block(*mono, 128);
    for (size_t i = 0; i < block.In[0].size(); ++i)
        block.In[0][i] = Ramp(int(i));
    EXPECT_EQ(mono->ProcessPins(block.InPointers.data(), block.OutPointers.data(), 128), 128);
    for (size_t i = 0; i < 128; ++i) {
        volatile float expected = 4.0f * block.In[0][i];
        ASSERT_EQ(block.Out[0][i], expected) << i;
    }
}
