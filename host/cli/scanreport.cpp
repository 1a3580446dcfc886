#include "host/cli/scanreport.h"

#include <map>

#include "util/textformat.h"

namespace sidecar {

namespace {

std::string Fit(std::string text, size_t width) {
    if (text.size() > width) text = text.substr(0, width - 1) + "~";
    text.resize(width, ' ');
    return text;
}

std::string FileOf(const TScanSource& source) {
    size_t slash = source.Key.find_last_of('\\');
    return slash == std::string::npos ? source.Key : source.Key.substr(slash + 1);
}

std::string IdText(const TScannedPlugin& plugin) {
    if (!plugin.ClassId.empty()) return plugin.ClassId;
    std::string id = std::to_string(plugin.UniqueId);
    char code[5] = {char(uint32_t(plugin.UniqueId) >> 24), char(uint32_t(plugin.UniqueId) >> 16),
                    char(uint32_t(plugin.UniqueId) >> 8), char(plugin.UniqueId), 0};
    bool printable = true;
    for (int i = 0; i < 4; ++i)
        printable = printable && code[i] >= 0x20 && code[i] < 0x7F;
    return printable ? id + " '" + code + "'" : id;
}

std::string Row(const std::string& status, const std::string& type, const TScannedPlugin* plugin,
                const std::string& where) {
    std::string row = Fit(status, 13) + Fit(type, 5);
    if (plugin && plugin->Status == TScanStatus::Ok) {
        row += Fit(plugin->Name, 24) + Fit(plugin->Vendor, 22) +
               Fit(std::to_string(plugin->InputChannels) + "/" + std::to_string(plugin->OutputChannels), 7) +
               Fit(std::to_string(plugin->Parameters), 5) + Fit(std::to_string(plugin->Programs), 5) +
               Fit(plugin->Synth ? "synth" : "effect", 7) + where;
        // A DirectX plug-in's file is its class id already.
        bool idInName =
            !plugin->ClassId.empty() && where.compare(0, plugin->ClassId.size(), plugin->ClassId) == 0;
        if (!idInName && (plugin->UniqueId != 0 || !plugin->ClassId.empty())) row += "  " + IdText(*plugin);
    } else {
        row += where;
    }
    while (!row.empty() && row.back() == ' ')
        row.pop_back();
    return row + "\n";
}

} // namespace

std::string ScanTable(const std::vector<TScanRecord>& results, const TScanSummary& summary,
                      const std::string& cachePath) {
    std::string table = Row("status", "type", nullptr,
                            Fit("name", 24) + Fit("vendor", 22) + Fit("in/out", 7) + Fit("par", 5) +
                                Fit("prg", 5) + Fit("kind", 7) + "file  id");
    std::map<std::string, int> counts;
    int plugins = 0;
    for (const TScanRecord& record : results) {
        const std::string file = FileOf(record.Source);
        if (record.Plugins.empty() || record.Status != TScanStatus::Ok) {
            const TScannedPlugin* plugin = record.Plugins.empty() ? nullptr : &record.Plugins[0];
            std::string why = record.Reason.empty() && plugin ? plugin->Reason : record.Reason;
            table += Row(ScanStatusName(record.Status),
                         ScanTypeName(plugin ? plugin->PluginType : record.Source.PluginType), nullptr,
                         file + (why.empty() ? std::string() : ": " + why));
            ++counts[ScanStatusName(record.Status)];
            ++plugins;
            continue;
        }
        for (const TScannedPlugin& plugin : record.Plugins) {
            std::string where = file;
            if (plugin.HasShellId) where += " #" + std::to_string(plugin.ShellId);
            if (plugin.Status != TScanStatus::Ok)
                where += " " + (plugin.Name.empty() ? plugin.ClassId : plugin.Name) + ": " + plugin.Reason;
            table += Row(ScanStatusName(plugin.Status), ScanTypeName(plugin.PluginType), &plugin, where);
            ++counts[ScanStatusName(plugin.Status)];
            ++plugins;
        }
    }
    std::string tally;
    for (const char* status :
         {"ok", "crashed", "hung", "refused", "not-a-plugin", "interrupted", "skipped"}) {
        auto found = counts.find(status);
        if (found == counts.end()) continue;
        tally += (tally.empty() ? "" : ", ") + std::to_string(found->second) + " " + status;
    }
    table += FormatText("\n%d plug-ins in %d files and classes: %s\n", plugins, int(results.size()),
                        tally.empty() ? "none" : tally.c_str());
    table += FormatText("Loaded %d now, %d unchanged from the cache %s\n", summary.Loaded, summary.FromCache,
                        cachePath.c_str());
    return table;
}

std::string ScanJson(const std::vector<TScanRecord>& results, const TScanSummary& summary,
                     const std::string& cachePath) {
    TJsonValue document = TJsonValue::Object();
    document.Set("cache", TJsonValue::String(cachePath));
    document.Set("loaded", TJsonValue::Number(summary.Loaded));
    document.Set("from-cache", TJsonValue::Number(summary.FromCache));
    TJsonValue plugins = TJsonValue::Array();
    for (const TScanRecord& record : results)
        plugins.Append(RecordJson(record, true));
    document.Set("plugins", plugins);
    return document.Text() + "\n";
}

} // namespace sidecar
