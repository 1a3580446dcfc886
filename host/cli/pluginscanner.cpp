#include "host/cli/pluginscanner.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include <windows.h>

#include "comms/wirerecords.h"
#include "host/dxregistry.h"
#include "host/pluginfile.h"
#include "util/textformat.h"

namespace sidecar {

namespace {

std::string ShortName(const TScanSource& source) {
    if (source.PluginType == kTypeDirectX) {
        TClassId id;
        std::string name = ParseClassId(source.Key, id) ? RegisteredClassName(id) : std::string();
        return name.empty() ? source.Key : name + " " + source.Key;
    }
    size_t slash = source.Key.find_last_of('\\');
    return slash == std::string::npos ? source.Key : source.Key.substr(slash + 1);
}

// One line on stderr, redrawn in place on a console, one line per change elsewhere (a log file).
class TScanProgress {
public:
    TScanProgress(int total, bool enabled) : total_(total), enabled_(enabled && total > 0) {
        DWORD mode = 0;
        console_ = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
    }
    ~TScanProgress() {
        if (enabled_ && console_ && drawn_) std::fprintf(stderr, "\n");
    }
    void Started(const std::string& name) { Show("loading " + name); }
    void Finished(const std::string& name, bool failed, const std::string& outcome) {
        ++done_;
        if (failed) ++failures_;
        Show(name + ": " + outcome);
    }

private:
    void Show(const std::string& what) {
        if (!enabled_) return;
        std::lock_guard<std::mutex> guard(lock_);
        std::string line =
            FormatText("scan [%d/%d] failures %d  %s", done_.load(), total_, failures_.load(), what.c_str());
        if (console_) {
            if (line.size() > 119) line = line.substr(0, 116) + "...";
            std::fprintf(stderr, "\r%-119s", line.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    int total_;
    bool enabled_;
    bool console_ = false;
    bool drawn_ = false;
    std::atomic<int> done_{0};
    std::atomic<int> failures_{0};
    std::mutex lock_;
};

TPluginToLoad RequestFor(const TScanSource& source) {
    TPluginToLoad toLoad;
    toLoad.PluginType = source.PluginType;
    if (source.PluginType == kTypeDirectX) {
        ParseClassId(source.Key, toLoad.ClassId);
        toLoad.DisplayName = RegisteredClassName(toLoad.ClassId);
        if (toLoad.DisplayName.empty()) toLoad.DisplayName = source.Key;
        return toLoad;
    }
    toLoad.FileName = source.Path;
    toLoad.DisplayName = ShortName(source);
    size_t dot = toLoad.DisplayName.rfind('.');
    if (dot != std::string::npos && dot > 0) toLoad.DisplayName.resize(dot);
    return toLoad;
}

// Loads one source, its sub-plug-ins each in a bridge of its own; fills record.
void ScanSource(TScanRecord& record, const TScanLimits& limits) {
    const TScanSource& source = record.Source;
    DWORD started = GetTickCount();
    TPluginToLoad toLoad = RequestFor(source);
    TScanLoad module = LoadForScan(toLoad, limits);
    record.Status = module.Plugin.Status;
    record.Reason = module.Plugin.Reason;
    if (source.PluginType == kTypeDirectX) module.Plugin.ClassId = source.Key;
    if (module.SubPlugins.empty()) {
        record.Plugins.push_back(module.Plugin);
    } else {
        for (const TShellEntryInfo& entry : module.SubPlugins) {
            TPluginToLoad sub = toLoad;
            if (source.PluginType == kTypeVst3) {
                sub.ClassId = entry.ClassId;
            } else {
                sub.CreateShellSubPlugin = true;
                sub.ShellPluginId = entry.UniqueId;
            }
            sub.DisplayName = entry.Name;
            TScanLoad loaded = LoadForScan(sub, limits);
            if (source.PluginType == kTypeVst3) loaded.Plugin.ClassId = ClassIdText(entry.ClassId);
            if (loaded.Plugin.Status != TScanStatus::Ok) loaded.Plugin.Name = entry.Name;
            record.Plugins.push_back(loaded.Plugin);
        }
    }
    record.Seconds = (GetTickCount() - started) / 1000.0;
}

std::string Outcome(const TScanRecord& record) {
    if (record.Status != TScanStatus::Ok)
        return record.Reason.empty() ? ScanStatusName(record.Status) : record.Reason;
    int failed = 0;
    for (const TScannedPlugin& plugin : record.Plugins)
        failed += IsFailure(plugin.Status) ? 1 : 0;
    if (record.Plugins.size() == 1) return failed ? record.Plugins[0].Reason : std::string("ok");
    return FormatText("ok, %d plug-ins (%d failed)", int(record.Plugins.size()), failed);
}

bool AnyFailure(const TScanRecord& record) {
    if (IsFailure(record.Status)) return true;
    for (const TScannedPlugin& plugin : record.Plugins)
        if (IsFailure(plugin.Status)) return true;
    return false;
}

} // namespace

bool IsFailure(TScanStatus status) {
    return status != TScanStatus::Ok && status != TScanStatus::Skipped;
}

std::vector<TScanRecord> ScanSources(const std::vector<TScanSource>& sources, TScanCache& cache,
                                     const TSkipList& skipList, const TScanOptions& options,
                                     TScanSummary& summary) {
    std::vector<TScanRecord> results(sources.size());
    std::vector<size_t> toLoad;
    for (size_t i = 0; i < sources.size(); ++i) {
        TScanRecord& record = results[i];
        record.Source = sources[i];
        if (skipList.Skips(sources[i])) {
            record.Status = TScanStatus::Skipped;
            record.Reason = "on the skip list " + skipList.Path();
            continue;
        }
        TScanRecord cached;
        if (!options.Rescan && cache.Find(sources[i].Key, cached) && cached.Source.SameFileAs(sources[i])) {
            if (cached.Status == TScanStatus::InProgress) {
                // The scan that stored this died while loading it: the plug-in may have brought it down.
                cached.Status = TScanStatus::Interrupted;
                cached.Reason = "interrupted: an earlier scan ended while loading this plug-in, so it is not "
                                "loaded again (scan with --rescan to try it)";
                cached.Plugins.clear();
                cache.Put(cached);
            }
            record = cached;
            record.FromCache = true;
            ++summary.FromCache;
            continue;
        }
        toLoad.push_back(i);
    }

    TScanProgress progress(int(toLoad.size()), options.Progress);
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto worker = [&] {
        for (;;) {
            size_t at = next++;
            if (at >= toLoad.size()) return;
            TScanRecord& record = results[toLoad[at]];
            const std::string name = ShortName(record.Source);
            try {
                record.Scanned = UtcNow();
                try {
                    if (record.Source.PluginType != kTypeDirectX)
                        CheckPluginModule(record.Source.Path, record.Source.PluginType, name);
                    else if (record.Source.Path.empty())
                        throw TPluginFileError(record.Source.Key + " is not a registered class");
                } catch (const TPluginFileError& e) {
                    record.Status = TScanStatus::NotAPlugin;
                    record.Reason = std::string("not a 32-bit plug-in: ") + e.what();
                    cache.Put(record);
                    progress.Finished(name, true, record.Reason);
                    continue;
                }
                record.Status = TScanStatus::InProgress;
                cache.Put(record);
                progress.Started(name);
                ScanSource(record, options.Limits);
                cache.Put(record);
                progress.Finished(name, AnyFailure(record), Outcome(record));
            } catch (...) {
                std::lock_guard<std::mutex> guard(failureLock);
                if (!failure) failure = std::current_exception();
                next = toLoad.size();
                return;
            }
        }
    };
    int jobs = std::max(1, std::min<int>(options.Jobs, int(toLoad.size())));
    std::vector<std::thread> threads;
    for (int j = 1; j < jobs; ++j)
        threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads)
        thread.join();
    if (failure) std::rethrow_exception(failure);
    summary.Loaded = int(toLoad.size());
    return results;
}

} // namespace sidecar
