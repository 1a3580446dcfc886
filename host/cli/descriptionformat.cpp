#include "host/cli/descriptionformat.h"

#include "comms/wirerecords.h"
#include "host/cli/jsonvalue.h"
#include "host/pluginfile.h"
#include "util/numberformat.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

// A unique id is often four characters; show them when they are printable.
std::string UniqueIdText(int32_t id) {
    std::string text = FormatText("%d (0x%08X", id, unsigned(id));
    std::string chars;
    for (int shift = 24; shift >= 0; shift -= 8) {
        char c = char((uint32_t(id) >> shift) & 0xFF);
        if (c < 32 || c > 126) return text + ")";
        chars += c;
    }
    return text + ", '" + chars + "')";
}

std::string PinsText(const char* title, const std::vector<TPinDescription>& pins) {
    std::string text = FormatText("%-14s%u\n", title, unsigned(pins.size()));
    for (size_t i = 0; i < pins.size(); ++i)
        text += FormatText("  %3u  %-24s %d channel%s%s\n", unsigned(i), ("\"" + pins[i].Name + "\"").c_str(),
                           pins[i].Channels, pins[i].Channels == 1 ? "" : "s",
                           pins[i].DefaultActive ? ", active" : "");
    return text;
}

std::string JsonNumber(double value) {
    return value == value ? FormatNumber(value) : "null";
}

std::string PinsJson(const std::vector<TPinDescription>& pins) {
    std::string json = "[";
    for (size_t i = 0; i < pins.size(); ++i)
        json += FormatText("%s{\"name\": %s, \"channels\": %d, \"defaultActive\": %s}", i ? ", " : "",
                           JsonQuoted(pins[i].Name).c_str(), pins[i].Channels,
                           pins[i].DefaultActive ? "true" : "false");
    return json + "]";
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::string SettingsText(const TPluginDescription& d) {
    std::string text;
    text += FormatText("%-14s%u\n", "Parameters", unsigned(d.Params.size()));
    for (size_t i = 0; i < d.Params.size(); ++i) {
        const TParamDescription& p = d.Params[i];
        text += FormatText("  %3u  %-24s %s%s%s  (%s)\n", unsigned(i), p.Name.c_str(), p.Display.c_str(),
                           p.Label.empty() ? "" : " ", p.Label.c_str(), FormatNumber(p.Value).c_str());
    }
    text +=
        FormatText("%-14s%u (current %d)\n", "Programs", unsigned(d.ProgramNames.size()), d.CurrentProgram);
    for (size_t i = 0; i < d.ProgramNames.size(); ++i)
        text += FormatText("  %3u  %s\n", unsigned(i), d.ProgramNames[i].c_str());
    return text;
}

std::string DescriptionText(const TPluginDescription& d, int32_t pluginType) {
    std::string kind;
    if (d.IsSynth) kind += ", synth";
    if (d.ReceivesMidi) kind += ", receives MIDI";
    if (d.HasEditor) kind += ", editor";
    if (d.IsShell) kind += ", shell";
    std::string text;
    text += FormatText("%-14s%s\n", "Name", d.DisplayName.c_str());
    text += FormatText("%-14s%s\n", "Vendor", d.Vendor.c_str());
    if (!d.VendorUrl.empty()) text += FormatText("%-14s%s\n", "Web", d.VendorUrl.c_str());
    if (!d.VendorEmail.empty()) text += FormatText("%-14s%s\n", "E-mail", d.VendorEmail.c_str());
    text += FormatText("%-14s%s\n", "Version", d.VersionText.c_str());
    text += FormatText("%-14s%s\n", "Category", d.Category.c_str());
    text += FormatText("%-14s%s%s\n", "Type", PluginTypeName(pluginType), kind.c_str());
    text += FormatText("%-14s%s\n", "Unique id", UniqueIdText(d.UniqueId).c_str());
    text += FormatText("%-14s%d samples\n", "Latency", d.Latency);
    text += FormatText("%-14s0x%08X (%s)\n", "Flags", unsigned(d.Flags),
                       d.PerPin() ? "one buffer per pin" : "one buffer per channel");
    text += PinsText("Inputs", d.Inputs);
    text += PinsText("Outputs", d.Outputs);
    text += PinsText("Event inputs", d.EventInputs);
    text += PinsText("Event outputs", d.EventOutputs);
    text += SettingsText(d);
    std::string keys;
    for (size_t key = 0; key < d.MidiKeyNames.size(); ++key)
        if (!d.MidiKeyNames[key].empty())
            keys += FormatText("  %3u  %s\n", unsigned(key), d.MidiKeyNames[key].c_str());
    if (!keys.empty()) text += "MIDI key names\n" + keys;
    if (d.IsShell || !d.ShellEntries.empty()) {
        text += FormatText("%-14s%u\n", "Shell entries", unsigned(d.ShellEntries.size()));
        for (const TShellEntryInfo& e : d.ShellEntries) {
            // VST 3 classes are chosen by class id (--class), VST 2 sub-plug-ins by unique id.
            if (e.PluginType == kTypeVst3 || e.PluginType == kTypeVst3Alt)
                text += FormatText("  %-32s %s, class %s\n", e.Name.c_str(),
                                   e.PluginType == kTypeVst3Alt ? "VST 3 instrument" : "VST 3 effect",
                                   ClassIdText(e.ClassId).c_str());
            else
                text += FormatText("  %-32s %s, id %s\n", e.Name.c_str(), PluginTypeName(e.PluginType),
                                   UniqueIdText(e.UniqueId).c_str());
        }
    }
    for (const std::string& warning : d.Warnings)
        text += "Warning: " + warning + "\n";
    return text;
}

std::string DescriptionJson(const TPluginDescription& d, int32_t pluginType) {
    std::string json = "{\n";
    auto field = [&](const char* name, const std::string& value, bool last = false) {
        json += FormatText("  \"%s\": %s%s\n", name, value.c_str(), last ? "" : ",");
    };
    field("name", JsonQuoted(d.DisplayName));
    field("vendor", JsonQuoted(d.Vendor));
    field("vendorUrl", JsonQuoted(d.VendorUrl));
    field("vendorEmail", JsonQuoted(d.VendorEmail));
    field("version", JsonQuoted(d.VersionText));
    field("category", JsonQuoted(d.Category));
    field("type", JsonQuoted(PluginTypeName(pluginType)));
    field("uniqueId", FormatText("%d", d.UniqueId));
    field("flags", FormatText("%d", d.Flags));
    field("latency", FormatText("%d", d.Latency));
    field("hasEditor", Bool(d.HasEditor));
    field("isSynth", Bool(d.IsSynth));
    field("receivesMidi", Bool(d.ReceivesMidi));
    field("isShell", Bool(d.IsShell));
    field("inputs", PinsJson(d.Inputs));
    field("outputs", PinsJson(d.Outputs));
    field("eventInputs", PinsJson(d.EventInputs));
    field("eventOutputs", PinsJson(d.EventOutputs));
    std::string params = "[";
    for (size_t i = 0; i < d.Params.size(); ++i) {
        const TParamDescription& p = d.Params[i];
        params += FormatText("%s\n    {\"name\": %s, \"label\": %s, \"display\": %s, \"value\": %s}",
                             i ? "," : "", JsonQuoted(p.Name).c_str(), JsonQuoted(p.Label).c_str(),
                             JsonQuoted(p.Display).c_str(), JsonNumber(p.Value).c_str());
    }
    field("parameters", params + (d.Params.empty() ? "]" : "\n  ]"));
    field("currentProgram", FormatText("%d", d.CurrentProgram));
    std::string programs = "[";
    for (size_t i = 0; i < d.ProgramNames.size(); ++i)
        programs += (i ? ", " : "") + JsonQuoted(d.ProgramNames[i]);
    field("programs", programs + "]");
    std::string keys = "{";
    bool first = true;
    for (size_t key = 0; key < d.MidiKeyNames.size(); ++key)
        if (!d.MidiKeyNames[key].empty()) {
            keys += FormatText("%s\"%u\": %s", first ? "" : ", ", unsigned(key),
                               JsonQuoted(d.MidiKeyNames[key]).c_str());
            first = false;
        }
    field("midiKeyNames", keys + "}");
    std::string shells = "[";
    for (size_t i = 0; i < d.ShellEntries.size(); ++i)
        shells += FormatText("%s{\"name\": %s, \"type\": %s, \"uniqueId\": %d, \"classId\": %s}",
                             i ? ", " : "", JsonQuoted(d.ShellEntries[i].Name).c_str(),
                             JsonQuoted(PluginTypeName(d.ShellEntries[i].PluginType)).c_str(),
                             d.ShellEntries[i].UniqueId,
                             JsonQuoted(ClassIdText(d.ShellEntries[i].ClassId)).c_str());
    field("shellEntries", shells + "]");
    std::string warnings = "[";
    for (size_t i = 0; i < d.Warnings.size(); ++i)
        warnings += (i ? ", " : "") + JsonQuoted(d.Warnings[i]);
    field("warnings", warnings + "]", true);
    return json + "}\n";
}

} // namespace sidecar
