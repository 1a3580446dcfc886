#include "vst3/outputevents.h"

#include <algorithm>
#include <cmath>

namespace sidecar::vst3 {

namespace {

uint8_t DataByte(int value) {
    return uint8_t(std::clamp(value, 0, 127));
}

// The wrapper hands a MIDI velocity v to the plug-in as v / 128 (processing.cpp); a velocity the
// plug-in sends goes back the same way, so a note it passes on keeps its byte.
uint8_t VelocityByte(float velocity) {
    if (!(velocity > 0)) return 0;
    return DataByte(int(std::lround(std::min(velocity, 1.0f) * 128.0f)));
}

} // namespace

bool MidiOfOutputEvent(const Event& event, TMidiBytes& message) {
    message = {0, 0, 0, 0};
    switch (event.type) {
    case kNoteOnEvent: {
        const NoteOnEvent& note = event.noteOn;
        if (note.pitch < 0 || note.pitch > 127) return false;
        // A soft note stays a note: velocity 0 would turn it into a note off.
        const uint8_t velocity = note.velocity > 0 ? std::max<uint8_t>(VelocityByte(note.velocity), 1) : 0;
        message = {uint8_t(0x90 | (note.channel & 0x0F)), uint8_t(note.pitch), velocity, 0};
        return true;
    }
    case kNoteOffEvent: {
        const NoteOffEvent& note = event.noteOff;
        if (note.pitch < 0 || note.pitch > 127) return false;
        message = {uint8_t(0x80 | (note.channel & 0x0F)), uint8_t(note.pitch), VelocityByte(note.velocity),
                   0};
        return true;
    }
    case kLegacyMIDICCOutEvent: {
        const LegacyMIDICCOutEvent& cc = event.midiCCOut;
        const uint8_t channel = uint8_t(cc.channel & 0x0F);
        const uint8_t value = DataByte(cc.value), value2 = DataByte(cc.value2);
        if (cc.controlNumber < 128)
            message = {uint8_t(0xB0 | channel), cc.controlNumber, value, 0};
        else if (cc.controlNumber == uint8_t(kAfterTouch))
            message = {uint8_t(0xD0 | channel), value, 0, 0};
        else if (cc.controlNumber == uint8_t(kPitchBend))
            message = {uint8_t(0xE0 | channel), value, value2, 0};
        else if (cc.controlNumber == uint8_t(kCtrlProgramChange))
            message = {uint8_t(0xC0 | channel), value, 0, 0};
        else if (cc.controlNumber == uint8_t(kCtrlPolyPressure))
            message = {uint8_t(0xA0 | channel), value, value2, 0};
        else
            return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace sidecar::vst3
