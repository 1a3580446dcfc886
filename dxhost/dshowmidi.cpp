// TDShowPlugin: MIDI for DXi synths. Messages collect in PendingMidi under MidiLock and go to the
// synth once per block, all stamped with the block's start. Both the pending list and the queue
// handed over keep their room, so that steady blocks allocate nothing.
#include "dxhost/dshowplugin.h"
#include "dxhost/mfxhost.h"

namespace sidecar::dxhost {

int TDShowPlugin::MidiMessage(int, int message, int offset) {
    if (ReceivesMidi) QueueMidi(message);
    return offset;
}

void TDShowPlugin::QueueMidi(int message) {
    std::lock_guard<std::mutex> guard(MidiLock);
    if (PendingMidiCount >= int(PendingMidi.size())) PendingMidi.resize(PendingMidi.size() + 8);
    PendingMidi[size_t(PendingMidiCount++)] = message;
}

int TDShowPlugin::PendingMidiCapacity() {
    std::lock_guard<std::mutex> guard(MidiLock);
    return int(PendingMidi.size());
}

void TDShowPlugin::HandOverMidi() {
    if (!ReceivesMidi || !Intf.SoftSynth) return;
    {
        std::lock_guard<std::mutex> guard(MidiLock);
        if (PendingMidiCount == 0) return;
    }
    int32_t start = Ticks(SongPosition);
    TMfxMultiDataQueue& queue = BlockMidiQueue();
    {
        std::lock_guard<std::mutex> guard(MidiLock);
        for (int i = 0; i < PendingMidiCount; ++i) {
            uint32_t m = uint32_t(PendingMidi[size_t(i)]);
            queue.Append(MfxData{start, uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), 0});
        }
        PendingMidiCount = 0;
        if (PendingMidi.size() > 8) PendingMidi.resize(8);
    }
    // Our reference keeps the queue alive through the call; a synth that wants it longer takes its own.
    Intf.SoftSynth->OnInput(0, &queue);
}

// The last block's queue, emptied; a new one when the synth kept a reference to the last.
TMfxMultiDataQueue& TDShowPlugin::BlockMidiQueue() {
    if (blockMidi_ && blockMidi_->IsShared()) ReleaseBlockMidiQueue();
    if (!blockMidi_) blockMidi_ = new TMfxMultiDataQueue(16);
    blockMidi_->Clear();
    return *blockMidi_;
}

void TDShowPlugin::ReleaseBlockMidiQueue() {
    if (blockMidi_) blockMidi_->Release();
    blockMidi_ = nullptr;
}

} // namespace sidecar::dxhost
