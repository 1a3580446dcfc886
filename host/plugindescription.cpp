/*
 * Turns the bridge's lane 1 description block into a TPluginDescription. Each field is copied out
 * of the shared view with memcpy before it is decoded: text goes through ReadField and numbers are
 * kept as raw values. ReadDescriptionFixed fills the part that is valid right after a load.
 * ReadDescriptionParts rewrites only the parts whose kRefresh bits are set and leaves the rest as
 * they were. CheckedCount and ReadPins clamp counts and channel numbers read from the view, each
 * clamp adding one line to Warnings, so no loop indexes past the block's arrays.
 */
#include "host/plugindescription.h"

#include <cstring>
#include <stdexcept>

#include "comms/commands.h"
#include "comms/wirerecords.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

// The bridge may write into the view while we read: every field is copied out once.
template <typename T> T ReadAt(const uint8_t* view, size_t offset) {
    // memcpy rather than a pointer cast, so an offset that is not aligned for T is read without
    // undefined behaviour.
    T value;
    std::memcpy(&value, view + offset, sizeof value);
    return value;
}

std::string TextAt(const uint8_t* view, size_t offset, size_t size) {
    // The field gets its own buffer first, so ReadField scans bytes that cannot change while it
    // reads them.
    std::vector<char> field(size);
    std::memcpy(field.data(), view + offset, size);
    return ReadField(field.data(), size);
}

int32_t CheckedCount(const uint8_t* view, size_t offset, int32_t capacity, const char* what,
                     TPluginDescription& description) {
    int32_t count = ReadAt<int32_t>(view, offset);
    // A count inside 0..capacity is returned as read; otherwise the nearest bound is used. With
    // capacity 64, a count of 70 gives 64 and a warning ending in "64 read", and -3 gives 0.
    if (count >= 0 && count <= capacity) return count;
    description.Warnings.push_back(
        FormatText("%s count %d is outside 0..%d; %d read", what, count, capacity, count < 0 ? 0 : capacity));
    return count < 0 ? 0 : capacity;
}

std::vector<TPinDescription> ReadPins(const uint8_t* view, size_t countOffset, size_t pinsOffset,
                                      int32_t capacity, const char* what, TPluginDescription& description) {
    int32_t count = CheckedCount(view, countOffset, capacity, what, description);
    std::vector<TPinDescription> pins(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        // Each PinInfo record is copied whole from its slot, i record sizes past the array's
        // start; i stays below the clamped count, so the read stays inside the array.
        PinInfo raw = ReadAt<PinInfo>(view, pinsOffset + size_t(i) * sizeof(PinInfo));
        pins[size_t(i)].Name = ReadField(raw.Name, sizeof raw.Name);
        pins[size_t(i)].Channels = raw.Channels;
        pins[size_t(i)].DefaultActive = raw.DefaultActive != 0;
        // A channel count outside 0..1024 becomes 0 with a warning, but the pin keeps its name,
        // default state and index in the list.
        if (raw.Channels < 0 || raw.Channels > 1024) {
            description.Warnings.push_back(
                FormatText("%s %d has %d channels; taken as 0", what, int(i), int(raw.Channels)));
            pins[size_t(i)].Channels = 0;
        }
    }
    return pins;
}

void RequireBlock(const uint8_t* view, int64_t viewSize) {
    // Every reader checks the whole block size first, since all later offsets come from offsetof
    // into PluginInfoBlock and are not checked one by one.
    if (!view || viewSize < int64_t(sizeof(PluginInfoBlock)))
        throw std::runtime_error("The description area (lane 1) is smaller than the description block");
}

int SumChannels(const std::vector<TPinDescription>& pins) {
    int sum = 0;
    // Sums the channels as stored, so a pin whose count was clamped to 0 adds nothing.
    for (const TPinDescription& pin : pins)
        sum += pin.Channels;
    return sum;
}

} // namespace

int TPluginDescription::InputChannels() const {
    return SumChannels(Inputs);
}

int TPluginDescription::OutputChannels() const {
    return SumChannels(Outputs);
}

void ReadDescriptionFixed(const uint8_t* view, int64_t viewSize, TPluginDescription& d) {
    RequireBlock(view, viewSize);
    using B = PluginInfoBlock;
    d.DisplayName = TextAt(view, offsetof(B, DisplayName), sizeof B::DisplayName);
    d.Vendor = TextAt(view, offsetof(B, Vendor), sizeof B::Vendor);
    d.VendorUrl = TextAt(view, offsetof(B, VendorUrl), sizeof B::VendorUrl);
    d.VendorEmail = TextAt(view, offsetof(B, VendorEmail), sizeof B::VendorEmail);
    d.VersionText = TextAt(view, offsetof(B, VersionText), sizeof B::VersionText);
    d.Category = TextAt(view, offsetof(B, Category), sizeof B::Category);
    d.Flags = ReadAt<int32_t>(view, offsetof(B, Flags));
    d.Latency = ReadAt<int32_t>(view, offsetof(B, Latency));
    d.UniqueId = ReadAt<int32_t>(view, offsetof(B, UniqueId));
    // These are single bytes, and any nonzero value counts as true.
    d.HasEditor = ReadAt<uint8_t>(view, offsetof(B, HasEditor)) != 0;
    d.IsSynth = ReadAt<uint8_t>(view, offsetof(B, IsSynth)) != 0;
    d.ReceivesMidi = ReadAt<uint8_t>(view, offsetof(B, ReceivesMidi)) != 0;
    d.IsShell = ReadAt<uint8_t>(view, offsetof(B, IsShell)) != 0;
    // All kMidiKeyCount slots are filled, empty names included, so a key number indexes the list
    // directly; each name is a 32-byte slot, so key 5 starts 160 bytes into the MidiKeyNames
    // array.
    d.MidiKeyNames.assign(kMidiKeyCount, std::string());
    for (int key = 0; key < kMidiKeyCount; ++key)
        d.MidiKeyNames[size_t(key)] = TextAt(view, offsetof(B, MidiKeyNames) + size_t(key) * 32, 32);
}

void ReadDescriptionParts(const uint8_t* view, int64_t viewSize, int32_t parts, TPluginDescription& d) {
    RequireBlock(view, viewSize);
    using B = PluginInfoBlock;
    // Only the parts named in parts are rewritten; the vectors of parts not named keep their
    // earlier contents.
    if (parts & kRefreshParameters) {
        int32_t count = CheckedCount(view, offsetof(B, ParamCount), kMaxParams, "Parameter", d);
        // assign replaces the old list, so a plug-in that now reports fewer parameters loses the
        // stale entries.
        d.Params.assign(size_t(count), TParamDescription());
        for (int32_t i = 0; i < count; ++i) {
            ParamInfo raw = ReadAt<ParamInfo>(view, offsetof(B, Params) + size_t(i) * sizeof(ParamInfo));
            TParamDescription& param = d.Params[size_t(i)];
            param.Name = ReadField(raw.Name, sizeof raw.Name);
            param.Label = ReadField(raw.Label, sizeof raw.Label);
            param.Display = ReadField(raw.Display, sizeof raw.Display);
            param.Value = raw.Value;
        }
    }
    if (parts & kRefreshPrograms) {
        int32_t count = CheckedCount(view, offsetof(B, ProgramCount), kMaxPrograms, "Program", d);
        // CurrentProgram is copied as read, without a check against the program count.
        d.CurrentProgram = ReadAt<int32_t>(view, offsetof(B, CurrentProgram));
        d.ProgramNames.assign(size_t(count), std::string());
        for (int32_t i = 0; i < count; ++i)
            d.ProgramNames[size_t(i)] = TextAt(view, offsetof(B, ProgramNames) + size_t(i) * 64, 64);
    }
    if (parts & kRefreshPins) {
        d.Inputs = ReadPins(view, offsetof(B, InputCount), offsetof(B, InputPins), kMaxPins, "Input pin", d);
        d.Outputs =
            ReadPins(view, offsetof(B, OutputCount), offsetof(B, OutputPins), kMaxPins, "Output pin", d);
        // Latency is read again with the pins, so a pin refresh also updates the value
        // ReadDescriptionFixed set.
        d.Latency = ReadAt<int32_t>(view, offsetof(B, Latency));
    }
    if (parts & kRefreshEventBuses) {
        d.EventInputs = ReadPins(view, offsetof(B, EventInputCount), offsetof(B, EventInputs), kMaxEventBuses,
                                 "Input event bus", d);
        d.EventOutputs = ReadPins(view, offsetof(B, EventOutputCount), offsetof(B, EventOutputs),
                                  kMaxEventBuses, "Output event bus", d);
    }
}

} // namespace sidecar
