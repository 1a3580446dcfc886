#pragma once
// The scan cache: one JSON file of scan records keyed by file (or DirectX class). It is written
// whole after every change, into a temporary file beside it that is then renamed over it, so a
// scan killed at any moment leaves the last complete file; a record is written "in-progress"
// before its plug-in loads, so the next scan knows which plug-in a dead scan was on.
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/scanrecord.h"

namespace sidecar {

class TScanCacheError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TScanCache {
public:
    // Reads the file when it exists. A file that is not a cache of ours raises; a record that
    // cannot be read is dropped (its plug-in is scanned again) and noted in Problems.
    explicit TScanCache(const std::string& path);

    const std::string& Path() const { return path_; }
    const std::vector<std::string>& Problems() const { return problems_; }
    // A copy of the record stored under key; false when there is none.
    bool Find(const std::string& key, TScanRecord& record) const;
    // Stores the record (replacing any with its key) and writes the file; raises TScanCacheError
    // when the file cannot be written. Safe from several threads.
    void Put(const TScanRecord& record);
    // Writes the file as it is (creating its folder); raises TScanCacheError.
    void Save();

    // The default place: %LOCALAPPDATA%\Sidecar\scan-cache.json.
    static std::string DefaultPath();

private:
    void SaveLocked();

    std::string path_;
    mutable std::mutex lock_;
    std::map<std::string, TScanRecord> records_; // by key without letter case
    std::vector<std::string> problems_;
};

// Lower-case ASCII; keys and paths compare this way, as Windows file names do.
std::string LowerText(std::string text);
// Writes text into a temporary file beside path and renames it over path; false on failure.
bool ReplaceFileText(const std::string& path, const std::string& text);
// Creates the folder of path and its parents; true when it exists afterwards.
bool CreateFolderOf(const std::string& path);

} // namespace sidecar
