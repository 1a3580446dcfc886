// audioMasterGetTime: the VstTimeInfo record built from the wrapper's transport and the host's
// last time information.
#include <cmath>
#include <cstring>

#include "vst2/formats/vst2state.h"
#include "vst2/vstplugin.h"

#include <mmsystem.h>

namespace sidecar::vst2 {

namespace {
enum : int32_t {
    kRequestNanos = 0x100,
    kRequestPpq = 0x200,
    kRequestTempo = 0x400,
    kRequestBars = 0x800,
    kRequestCycle = 0x1000,
    kRequestTimeSig = 0x2000,
    kRequestSmpte = 0x4000,
    kRequestClock = 0x8000,
};

// One record per calling thread: a plug-in's GUI thread asking for the time while the audio
// thread reads its own answer must not tear it.
thread_local VstTimeInfo ThreadTimeInfo;
} // namespace

VstTimeInfo* TVSTPlugin::FillTimeInfo(int32_t mask) {
    VstTimeInfo& info = ThreadTimeInfo;
    std::memset(&info, 0, sizeof info);
    info.samplePos = SongPosition;
    info.sampleRate = SampleRate;
    if (Playing) info.flags |= kVstTransportPlaying | kVstTransportCycleActive;
    // Each latch is cleared, also when another one already reports the change.
    bool transport = TransportChanged.exchange(false);
    bool tempo = TempoChanged.exchange(false);
    bool jumped = PositionJumped;
    PositionJumped = false;
    if (transport || tempo || jumped) info.flags |= kVstTransportChanged;
    info.flags |= kVstAutomationWriting | kVstAutomationReading;

    bool nanos = mask & kRequestNanos, ppq = mask & kRequestPpq, tempoAsked = mask & kRequestTempo;
    bool bars = mask & kRequestBars, cycle = (mask & kRequestCycle) && OptionSet(kOptionCycle);
    bool timeSig = mask & kRequestTimeSig, clock = mask & kRequestClock;

    HostTimeInfo host{};
    if (ppq || bars || clock || cycle) {
        int query = 0;
        if (ppq || bars || cycle) query |= kTimeInfoPosition;
        if (clock) query |= kTimeInfoClock;
        if (cycle) query |= kTimeInfoCycle;
        Host->GetTimeInfo(query, host);
    }
    if (nanos) {
        // Signed: a millisecond counter that wrapped since StartTime gives a negative time.
        int64_t elapsed = int64_t(timeGetTime()) - int64_t(StartTime);
        info.nanoSeconds = double(elapsed * 1000000);
        info.flags |= kVstNanosValid;
    }
    if (ppq) {
        info.ppqPos = host.PositionQuarters;
        info.flags |= kVstPpqPosValid;
    }
    if (tempoAsked) {
        info.tempo = Tempo;
        info.flags |= kVstTempoValid;
    }
    if (bars) {
        if (StepsPerBar > 0) {
            float bar = float(host.PositionQuarters / StepsPerBar);
            info.barStartPos = std::trunc(double(bar)) * StepsPerBar;
        }
        info.flags |= kVstBarsValid;
    }
    if (cycle) {
        info.cycleStartPos = host.CycleStart;
        info.cycleEndPos = host.CycleEnd;
        info.flags |= kVstCyclePosValid;
    }
    if (timeSig) {
        // A load without steps per beat has no signature to offer; the numerator stays 0.
        if (StepsPerBeat > 0) {
            double ratio = double(StepsPerBar) / double(StepsPerBeat);
            float whole = std::trunc(float(ratio));
            info.timeSigNumerator = int32_t(whole) + (double(whole) != ratio ? 1 : 0);
        }
        info.timeSigDenominator = StepsPerBeat;
        info.flags |= kVstTimeSigValid;
    }
    info.flags &= ~kVstSmpteValid;
    (void)kRequestSmpte; // SMPTE is never offered
    if (clock) {
        int64_t interval = host.ClockInterval;
        int64_t position = SongPosition;
        // Without a clock interval there is no next clock to count to.
        if (position != 0 && interval != 0) info.samplesToNextClock = int32_t(interval - position % interval);
        info.flags |= kVstClockValid;
    }
    return &info;
}

} // namespace sidecar::vst2
