#pragma once
// What a VST 3 plug-in puts into its output event list, as the MIDI a host of ours receives.
#include "plugmodel/audiopluginhostif.h"
#include "vst3/vst3abi.h"

namespace sidecar::vst3 {

// The MIDI message of one output event; false for an event MIDI cannot carry (note expression,
// data, a pitch outside 0..127, a controller number of no MIDI message).
bool MidiOfOutputEvent(const Event& event, TMidiBytes& message);

} // namespace sidecar::vst3
