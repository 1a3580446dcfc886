#include <algorithm>
#include <cmath>
#include <cstdio>

#include "comms/commands.h"
#include "host/cli/commandline.h"
#include "host/cli/pluginsession.h"
#include "host/cli/renderchain.h"
#include "host/cli/progressbar.h"
#include "host/cli/verbs.h"
#include "host/midifile.h"
#include "host/pluginfile.h"
#include "host/wavfile.h"
#include "util/numberformat.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

const char* const kRenderHelp =
    "usage: sidecar-host render PLUGIN --out OUT.wav [--in IN.wav | --tone HZ] [options]\n"
    "       sidecar-host render --chain P1,P2,... --out OUT.wav [...] [--group NAME]\n"
    "\n"
    "Processes audio through the plug-in offline and writes what it puts out. Without --in or\n"
    "--tone the input is silence (for synths). MIDI and SysEx the plug-in sends back are printed.\n"
    "A chain processes each block through P1, then P2 ...; MIDI goes to P1. With --group all\n"
    "of them share one bridge process; without, each has a bridge of its own.\n"
    "\n"
    "  --chain LIST     plug-ins separated by commas, in place of PLUGIN\n"
    "  --out FILE       the WAV file to write (required)\n"
    "  --in FILE        a WAV file to process\n"
    "  --tone HZ        a sine tone at -12 dB as input\n"
    "  --seconds S      length without --in (default 2)\n"
    "  --tail S         extra seconds of silence after the input (default 0)\n"
    "  --rate HZ        sample rate without --in (default 44100)\n"
    "  --channels N     channels of the tone (default 2)\n"
    "  --note N         play MIDI note N (0-127) from the start; may be repeated\n"
    "  --velocity V     velocity of --note (default 100)\n"
    "  --note-length S  seconds until the note-off of --note (default 1)\n"
    "  --midi FILE      play the channel messages of a standard MIDI file\n"
    "  --block N        frames per block (default 512)\n"
    "  --tempo BPM      tempo the plug-in is told (default 120)\n"
    "  --format F       output samples: f32 (default), f64, i16, i24, i32\n"
    "  --audio-timeout MS  how long one block may take in the bridge (default 5000)\n"
    "  -q, --quiet      no progress bar\n";

// The plug-ins of --chain, or the one positional plug-in.
std::vector<TPluginToLoad> ChainFromCommandLine(const TCommandLine& commandLine, int32_t rate,
                                                int32_t blockSize, double tempo) {
    if (!commandLine.Has("chain")) return {PluginToLoadFromCommandLine(commandLine, rate, blockSize, tempo)};
    if (!commandLine.Positionals().empty())
        throw TUsageError("Give the plug-ins either as PLUGIN or with --chain, not both");
    std::vector<TPluginToLoad> chain;
    const std::string list = commandLine.Value("chain");
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string plugin = list.substr(start, comma - start);
        if (plugin.empty()) throw TUsageError("--chain has an empty entry: \"" + list + "\"");
        chain.push_back(PluginToLoadFor(commandLine, plugin, rate, blockSize, tempo));
        start = comma + 1;
    }
    return chain;
}

constexpr double kPi = 3.14159265358979323846;

struct TScheduledMidi {
    int64_t Frame;
    uint8_t Status, Data1, Data2;
};

std::vector<TScheduledMidi> ScheduleMidi(const TCommandLine& commandLine, int32_t rate, int64_t totalFrames) {
    std::vector<TScheduledMidi> events;
    int velocity = commandLine.Integer("velocity", 100, 1, 127);
    double noteLength = commandLine.Number("note-length", 1.0, 0.001, 86400);
    int64_t noteOff = std::min<int64_t>(int64_t(noteLength * rate), std::max<int64_t>(totalFrames - 1, 0));
    for (const std::string& text : commandLine.Values("note")) {
        double note = 0;
        if (!ParseNumber(text, note) || note < 0 || note > 127 || note != std::floor(note))
            throw TUsageError("--note needs a MIDI note number from 0 to 127, not \"" + text + "\"");
        events.push_back({0, 0x90, uint8_t(note), uint8_t(velocity)});
        events.push_back({noteOff, 0x80, uint8_t(note), 0});
    }
    if (commandLine.Has("midi"))
        for (const TTimedMidi& m : ReadMidiFile(ToWindowsPath(commandLine.Value("midi"))))
            events.push_back({int64_t(std::llround(m.Seconds * rate)), m.Status, m.Data1, m.Data2});
    std::stable_sort(events.begin(), events.end(),
                     [](const TScheduledMidi& a, const TScheduledMidi& b) { return a.Frame < b.Frame; });
    return events;
}

// SysEx reaches the host on lane 3 while the block is processed; long messages are cut short.
void PrintSysEx(THostServices& services, double seconds) {
    for (const THostCall& call : services.TakeCalls()) {
        if (call.Command != CmdHostSysEx) continue;
        std::string bytes;
        for (size_t i = 0; i < call.Data.size() && i < 32; ++i)
            bytes += FormatText(" %02X", unsigned(call.Data[i]));
        if (call.Data.size() > 32) bytes += " ...";
        std::printf("SysEx out at %s s (%u bytes):%s\n", FormatNumber(seconds, 3).c_str(),
                    unsigned(call.Data.size()), bytes.c_str());
    }
}

} // namespace

int RunRender(const std::vector<std::string>& arguments) {
    TCommandLine commandLine("render",
                             {{"out", true},
                              {"in", true},
                              {"tone", true},
                              {"seconds", true},
                              {"tail", true},
                              {"rate", true},
                              {"channels", true},
                              {"note", true},
                              {"velocity", true},
                              {"note-length", true},
                              {"midi", true},
                              {"block", true},
                              {"tempo", true},
                              {"format", true},
                              {"audio-timeout", true},
                              {"quiet", false},
                              {"chain", true}},
                             arguments);
    if (commandLine.Help()) {
        std::printf("%s%s", kRenderHelp, kCommonOptionsHelp);
        return 0;
    }
    // Everything the command line names is checked before a bridge is started.
    if (!commandLine.Has("out")) throw TUsageError("render needs --out FILE");
    if (commandLine.Has("in") && commandLine.Has("tone")) throw TUsageError("Give --in or --tone, not both");
    TSampleFormat outputFormat = TSampleFormat::Float32;
    if (commandLine.Has("format") && !ParseSampleFormat(commandLine.Value("format"), outputFormat))
        throw TUsageError("Unknown sample format \"" + commandLine.Value("format") +
                          "\" (f32, f64, i16, i24, i32)");
    int blockSize = commandLine.Integer("block", 512, 1, 65536);
    double tempo = commandLine.Number("tempo", 120, 1, 999);
    DWORD audioTimeout = DWORD(commandLine.Integer("audio-timeout", 5000, 1, 600000));

    TWavAudio input;
    if (commandLine.Has("in")) {
        input = ReadWavFile(ToWindowsPath(commandLine.Value("in")));
    } else {
        input.SampleRate = commandLine.Integer("rate", 44100, 1000, 768000);
        input.Channels = commandLine.Integer("channels", 2, 1, 64);
        double seconds = commandLine.Number("seconds", 2.0, 0.001, 86400);
        size_t frames = size_t(seconds * input.SampleRate);
        input.Samples.assign(frames * size_t(input.Channels), 0.0);
        if (commandLine.Has("tone")) {
            double hz = commandLine.Number("tone", 440, 1, input.SampleRate / 2.0);
            const double amplitude = std::pow(10.0, -12.0 / 20.0);
            for (size_t f = 0; f < frames; ++f)
                for (int c = 0; c < input.Channels; ++c)
                    input.Samples[f * size_t(input.Channels) + size_t(c)] =
                        amplitude * std::sin(2 * kPi * hz * double(f) / input.SampleRate);
        }
    }
    const int32_t rate = input.SampleRate;
    int64_t tailFrames = int64_t(commandLine.Number("tail", 0, 0, 86400) * rate);
    int64_t totalFrames = int64_t(input.Frames()) + tailFrames;
    std::vector<TScheduledMidi> midi = ScheduleMidi(commandLine, rate, totalFrames);
    std::vector<TPluginToLoad> chain = ChainFromCommandLine(commandLine, rate, blockSize, tempo);
    std::string outputPath = ToWindowsPath(commandLine.Value("out"));

    // Each plug-in in a bridge of its own, or all in the one bridge of --group.
    std::vector<TRenderStage> stages;
    for (const TPluginToLoad& toLoad : chain)
        stages.push_back(
            PrepareStage(StartBridge(commandLine, audioTimeout), toLoad, rate, blockSize, tempo));

    TWavAudio output;
    output.SampleRate = rate;
    output.Channels = stages.back().OutputChannels;
    output.Format = outputFormat;
    output.Samples.reserve(size_t(totalFrames) * size_t(output.Channels));

    TProgressBar progress("Rendering", uint64_t(totalFrames),
                          !commandLine.Has("quiet") && totalFrames > int64_t(rate) * 10);
    size_t nextMidi = 0;
    std::vector<float> audio;
    std::vector<BridgeEvent> events, returned;
    for (int64_t position = 0; position < totalFrames || position == 0; position += blockSize) {
        int32_t frames = int32_t(std::min<int64_t>(blockSize, totalFrames - position));
        int channels = input.Channels;
        audio.assign(size_t(frames) * size_t(channels), 0.0f);
        for (int32_t f = 0; f < frames && position + f < int64_t(input.Frames()); ++f)
            for (int c = 0; c < channels; ++c)
                audio[size_t(f) * size_t(channels) + size_t(c)] =
                    float(input.Samples[size_t(position + f) * size_t(channels) + size_t(c)]);
        // The MIDI goes to the first plug-in of the chain, as a track's notes reach its instrument.
        events.clear();
        while (nextMidi < midi.size() && midi[nextMidi].Frame < position + frames) {
            const TScheduledMidi& m = midi[nextMidi++];
            events.push_back(
                MidiEvent(int32_t(std::max<int64_t>(m.Frame - position, 0)), m.Status, m.Data1, m.Data2));
        }
        for (size_t i = 0; i < stages.size(); ++i) {
            audio = ProcessStageBlock(stages[i], audio, channels, frames, position, tempo,
                                      i == 0 ? events : std::vector<BridgeEvent>(), returned);
            channels = stages[i].OutputChannels;
            for (const BridgeEvent& e : returned)
                std::printf("MIDI out at %s s: %02X %02X %02X\n",
                            FormatNumber(double(position) / rate, 3).c_str(), MidiStatus(e), MidiData1(e),
                            MidiData2(e));
            PrintSysEx(stages[i].Host->Services(), double(position) / rate);
        }
        output.Samples.insert(output.Samples.end(), audio.begin(), audio.end());
        progress.Update(uint64_t(position + frames));
        if (frames == 0) break;
    }
    progress.Finish();
    for (TRenderStage& stage : stages) {
        stage.Host->Deactivate();
        stage.Host->Close();
    }
    WriteWavFile(outputPath, output);
    std::printf("Wrote %s: %u frames, %d channels, %d Hz, %s\n", outputPath.c_str(),
                unsigned(output.Frames()), output.Channels, output.SampleRate,
                SampleFormatName(output.Format));
    return 0;
}

} // namespace sidecar
