#pragma once
// What a DXi synth gets from its host: TDShowPluginUnknown, the host context with the fourteen
// MFX host interfaces of mfxhostabi.h (time conversion, MIDI output and the tempo map carry real
// services, the rest answer empty), and TMfxMultiDataQueue, the MIDI of one block.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <windows.h>

#include "dxhost/mfxhostabi.h"

namespace sidecar::dxhost {

class TDShowPlugin;

// The MIDI of one block for IMfxSoftSynth::OnInput; the synth cannot add to it.
class TMfxMultiDataQueue : public IMfxDataQueue {
public:
    explicit TMfxMultiDataQueue(int capacity);
    virtual ~TMfxMultiDataQueue() = default;
    void Append(const MfxData& item);
    // No items; the room stays for the next block.
    void Clear() { items_.clear(); }
    // Someone besides its creator holds a reference (a synth that kept it).
    bool IsShared() const { return count_ > 1; }

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count_); }
    ULONG STDMETHODCALLTYPE Release() override;
    STDMETHODIMP Add(const MfxData*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCount(LONG* count) override;
    STDMETHODIMP GetAt(LONG index, MfxData* item) override;

private:
    std::vector<MfxData> items_;
    std::atomic<long> count_{1};
};

class TDShowPluginUnknown {
public:
    explicit TDShowPluginUnknown(TDShowPlugin* plugin);
    ULONG AddRef() { return ULONG(++count_); }
    ULONG Release();
    HRESULT QueryInterface(REFIID iid, void** ppv);

    // The wrapper clears its back pointer before it drops its reference; calls after that
    // answer without it.
    void Detach();
    IUnknown* Unknown();
    IUnknown* MidiOutput();

    // Services (also called by tests). Each returns the HRESULT the synth sees.
    HRESULT ConvertTime(MfxTime* time, int32_t target);
    HRESULT SendMidi(const MfxEvent* event);
    int32_t TicksToMilliseconds(int32_t ticks);
    int32_t MillisecondsToTicks(int32_t milliseconds);
    int32_t TicksPerQuarter();
    HRESULT TempoAt(int32_t* ticks, int32_t* tempo100);

private:
    // Runs f with the wrapper under the lock that Detach takes; false when it is gone.
    template <typename F> bool WithPlugin(F&& f);

    // Deleted by its last Release.
    ~TDShowPluginUnknown();

    std::atomic<long> count_{1};
    std::mutex pluginLock_;
    TDShowPlugin* plugin_;
    // Its interfaces, one object each (fourteen IIDs: the first two share one).
    struct TFacets;
    std::unique_ptr<TFacets> facets_;
};

} // namespace sidecar::dxhost
