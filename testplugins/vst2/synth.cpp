// sidecar_synth.dll: a synth with one voice. A note on starts a square wave of amplitude 0.25 at
// the key's frequency (440 Hz at key 69, equal temperament) at its deltaFrames, first half period
// positive; a note off (or note on with velocity 0) of that key silences it. Every block asks the
// host for time information; for every note on received, the plug-in sends back in one
// audioMasterProcessEvents call:
//   - the note on, one octave up (same status and velocity, key + 12, at most 127), and
//   - a SysEx reporting the time information it got:
//     F0 7D 53 59 key velocity, tempo x 100 (3 bytes), samplePos (5 bytes), flags (3 bytes), F7,
//     each number in 7-bit groups, lowest first.
// Key names: "C4" for key 60, sharps as "C#4".
#include <cmath>
#include <new>

#include "testplugins/vst2/testpluginsupport.h"

using namespace sidecar::testplugins;

namespace {

constexpr int kMaxEvents = 256;
constexpr int kSysExSize = 4 + 2 + 3 + 5 + 3 + 1;

struct TNoteEvent {
    int32_t Frame;
    uint8_t Status, Key, Velocity;
};

struct TSynth {
    AEffect Effect;
    audioMasterCallback Host;
    double SampleRate = 44100;
    TNoteEvent Pending[kMaxEvents];
    int PendingCount = 0;
    int Key = -1; // sounding key, -1 none
    double Phase = 0;
    double Step = 0;
    // What goes back to the host from one block.
    VstMidiEvent Echo[kMaxEvents];
    VstMidiSysexEvent SysEx[kMaxEvents];
    char SysExBytes[kMaxEvents][kSysExSize];
};

TSynth& Self(AEffect* effect) {
    return *static_cast<TSynth*>(effect->object);
}

bool IsNoteOn(const TNoteEvent& e) {
    return (e.Status & 0xF0) == 0x90 && e.Velocity > 0;
}

bool IsNoteOff(const TNoteEvent& e) {
    return (e.Status & 0xF0) == 0x80 || ((e.Status & 0xF0) == 0x90 && e.Velocity == 0);
}

void Apply(TSynth& s, const TNoteEvent& e) {
    if (IsNoteOn(e)) {
        s.Key = e.Key;
        s.Phase = 0;
        s.Step = 440.0 * std::pow(2.0, (e.Key - 69) / 12.0) / s.SampleRate;
    } else if (IsNoteOff(e) && e.Key == s.Key) {
        s.Key = -1;
    }
}

char* Put7Bit(char* out, int64_t value, int groups) {
    for (int i = 0; i < groups; ++i, value >>= 7)
        *out++ = char(value & 0x7F);
    return out;
}

// The echo and the time report of every note on of this block, in one call.
void SendBack(TSynth& s, const VstTimeInfo* time) {
    struct {
        int32_t numEvents;
        VstIntPtr reserved;
        VstEvent* events[2 * kMaxEvents];
    } list{};
    for (int i = 0; i < s.PendingCount; ++i) {
        const TNoteEvent& e = s.Pending[i];
        if (!IsNoteOn(e)) continue;
        VstMidiEvent& echo = s.Echo[list.numEvents / 2];
        std::memset(&echo, 0, sizeof echo);
        echo.type = kVstMidiType;
        echo.byteSize = sizeof echo;
        echo.deltaFrames = e.Frame;
        echo.midiData[0] = char(e.Status);
        echo.midiData[1] = char(e.Key + 12 > 127 ? 127 : e.Key + 12);
        echo.midiData[2] = char(e.Velocity);

        char* bytes = s.SysExBytes[list.numEvents / 2];
        char* out = bytes;
        *out++ = char(0xF0);
        *out++ = 0x7D;
        *out++ = 'S';
        *out++ = 'Y';
        *out++ = char(e.Key);
        *out++ = char(e.Velocity);
        out = Put7Bit(out, time ? std::llround(time->tempo * 100) : 0, 3);
        out = Put7Bit(out, time ? std::llround(time->samplePos) : 0, 5);
        out = Put7Bit(out, time ? time->flags : 0, 3);
        *out++ = char(0xF7);
        VstMidiSysexEvent& sysex = s.SysEx[list.numEvents / 2];
        std::memset(&sysex, 0, sizeof sysex);
        sysex.type = kVstSysExType;
        sysex.byteSize = sizeof sysex;
        sysex.deltaFrames = e.Frame;
        sysex.dumpBytes = int32_t(out - bytes);
        sysex.sysexDump = bytes;

        list.events[list.numEvents++] = reinterpret_cast<VstEvent*>(&echo);
        list.events[list.numEvents++] = reinterpret_cast<VstEvent*>(&sysex);
    }
    if (list.numEvents > 0) s.Host(&s.Effect, audioMasterProcessEvents, 0, 0, &list, 0);
}

void __cdecl ProcessReplacing(AEffect* effect, float**, float** outputs, int32_t frames) {
    TSynth& s = Self(effect);
    auto* time = reinterpret_cast<const VstTimeInfo*>(
        s.Host(effect, audioMasterGetTime, 0, kVstPpqPosValid | kVstTempoValid, nullptr, 0));
    int next = 0;
    for (int32_t n = 0; n < frames; ++n) {
        while (next < s.PendingCount && s.Pending[next].Frame <= n)
            Apply(s, s.Pending[next++]);
        float sample = 0;
        if (s.Key >= 0) {
            sample = s.Phase < 0.5 ? 0.25f : -0.25f;
            s.Phase += s.Step;
            if (s.Phase >= 1) s.Phase -= 1;
        }
        outputs[0][n] = sample;
        outputs[1][n] = sample;
    }
    while (next < s.PendingCount)
        Apply(s, s.Pending[next++]);
    SendBack(s, time);
    s.PendingCount = 0;
}

void TakeEvents(TSynth& s, const void* ptr) {
    const auto* events = static_cast<const VstEvents*>(ptr);
    if (!events) return;
    for (int32_t i = 0; i < events->numEvents && s.PendingCount < kMaxEvents; ++i) {
        const VstEvent* e = events->events[i];
        if (!e || e->type != kVstMidiType) continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(e);
        TNoteEvent& note = s.Pending[s.PendingCount];
        note.Frame = midi->deltaFrames;
        note.Status = uint8_t(midi->midiData[0]);
        note.Key = uint8_t(midi->midiData[1]) & 0x7F;
        note.Velocity = uint8_t(midi->midiData[2]) & 0x7F;
        if (IsNoteOn(note) || IsNoteOff(note)) ++s.PendingCount;
    }
}

bool KeyName(void* ptr) {
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    auto* name = static_cast<MidiKeyName*>(ptr);
    if (!name || name->thisKeyNumber < 0 || name->thisKeyNumber > 127) return false;
    std::snprintf(name->keyName, sizeof name->keyName, "%s%d", kNames[name->thisKeyNumber % 12],
                  name->thisKeyNumber / 12 - 1);
    return true;
}

VstIntPtr __cdecl Dispatcher(AEffect* effect, int32_t opcode, int32_t index, VstIntPtr value, void* ptr,
                             float opt) {
    TSynth& s = Self(effect);
    char* text = static_cast<char*>(ptr);
    switch (opcode) {
    case effClose:
        delete &s;
        return 1;
    case effGetProgramName:
        CopyText(text, 24, "Square");
        return 0;
    case effGetProgramNameIndexed:
        if (index != 0) return 0;
        CopyText(text, 24, "Square");
        return 1;
    case effSetSampleRate:
        if (opt > 0) s.SampleRate = opt;
        return 0;
    case effMainsChanged:
        if (value) {
            s.Key = -1;
            s.PendingCount = 0;
        }
        return 0;
    case effProcessEvents:
        TakeEvents(s, ptr);
        return 1;
    case effGetOutputProperties:
        if (index < 0 || index > 1 || !ptr) return 0;
        CopyText(static_cast<VstPinProperties*>(ptr)->label, 64, index == 0 ? "Left" : "Right");
        static_cast<VstPinProperties*>(ptr)->flags = kVstPinIsActive | kVstPinIsStereo;
        return 1;
    case effGetPlugCategory:
        return kPlugCategSynth;
    case effCanDo:
        if (text && (!std::strcmp(text, "receiveVstMidiEvent") || !std::strcmp(text, "receiveVstEvents") ||
                     !std::strcmp(text, "sendVstMidiEvent") || !std::strcmp(text, "sendVstEvents")))
            return 1;
        return -1;
    case effGetMidiKeyName:
        return KeyName(ptr) ? 1 : 0;
    default:
        return IdentityAnswer({"Sidecar Synth", kTestVendor}, opcode, text);
    }
}

} // namespace

SIDECAR_VST2_EXPORT AEffect* VstPluginMain(audioMasterCallback host) {
    if (!host) return nullptr;
    auto* s = new (std::nothrow) TSynth();
    if (!s) return nullptr;
    InitEffect(s->Effect, Dispatcher, FourCC("ScSy"), 0, 2);
    s->Effect.object = s;
    s->Effect.flags = effFlagsIsSynth | effFlagsCanReplacing;
    s->Effect.numPrograms = 1;
    s->Effect.processReplacing = ProcessReplacing;
    s->Effect.setParameter = NoSetParameter;
    s->Effect.getParameter = NoGetParameter;
    s->Host = host;
    return &s->Effect;
}
