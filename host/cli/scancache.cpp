/*
 * Keeps scan records in memory under lower-cased keys and mirrors all of them into one JSON file.
 * The constructor reads the file once. A missing file gives an empty cache and a foreign file
 * raises TScanCacheError. A file from another version discards every record and notes why in
 * problems_, and an unreadable record is dropped on its own. Put and Save take lock_ and both end
 * in SaveLocked, which serialises each record without run fields and writes it through
 * CreateFolderOf and ReplaceFileText. Find takes the same lock, so it never sees the map halfway
 * through a change.
 */
#include "host/cli/scancache.h"

#include <cctype>
#include <cstdio>

#include <windows.h>

#include "host/cli/wholefile.h"

namespace sidecar {

namespace {

// Written into every saved file and compared on load; a different number discards all stored
// records instead of failing.
constexpr int kCacheVersion = 1;
const char kCacheFormat[] = "sidecar-scan-cache";

bool IsFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string LowerText(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool CreateFolderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    // With no separator, or only a leading one as in "\file", there is no folder to create, and
    // that counts as success.
    if (slash == std::string::npos || slash == 0) return true;
    std::string folder = path.substr(0, slash);
    if (folder.size() <= 2 || IsFolder(folder)) return true; // "C:" or an existing folder
    // Recursion makes each parent before its child, so "C:\a\b\f.json" creates "C:\a" and then
    // "C:\a\b". The results of both calls are ignored because the final IsFolder check decides,
    // which also covers a folder another process made meanwhile.
    CreateFolderOf(folder);
    CreateDirectoryA(folder.c_str(), nullptr);
    return IsFolder(folder);
}

bool ReplaceFileText(const std::string& path, const std::string& text) {
    // The process id keeps two processes saving the same cache from sharing one temporary file, as
    // in "cache.json.tmp1234".
    const std::string temporary = path + ".tmp" + std::to_string(GetCurrentProcessId());
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Flush and close are checked as well, since buffered data can fail to reach the file there;
    // once written is false it stays false.
    written = std::fflush(file) == 0 && written;
    written = std::fclose(file) == 0 && written;
    // The rename puts the new text in place in one step, and MOVEFILE_WRITE_THROUGH returns only
    // after the move has been flushed to disk.
    if (written &&
        MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // On any failure the temporary is removed and the previous cache file is left as it was.
    DeleteFileA(temporary.c_str());
    return false;
}

TScanCache::TScanCache(const std::string& path) : path_(path) {
    bool exists = false;
    std::string text = ReadWholeFile(path_, &exists);
    // The cache starts empty, and the first SaveLocked creates the file.
    if (!exists) return;
    TJsonValue document;
    try {
        document = ParseJson(text);
    } catch (const TJsonError& e) {
        throw TScanCacheError(path_ + " is not a scan cache (" + e.what() +
                              "); move it away or give --cache");
    }
    if (document["format"].AsString() != kCacheFormat)
        throw TScanCacheError(path_ + " is not a scan cache; move it away or give --cache");
    if (document["version"].AsNumber() != kCacheVersion) {
        problems_.push_back("The cache was written by another version; every plug-in is scanned again");
        return;
    }
    for (const TJsonValue& item : document["plugins"].Items()) {
        try {
            TScanRecord record = RecordFromJson(item);
            // If two records share a key once lower-cased, the later one replaces the earlier.
            records_[LowerText(record.Source.Key)] = record;
        } catch (const TJsonError& e) {
            problems_.push_back(std::string("A cache record was dropped (") + e.what() + ")");
        }
    }
}

bool TScanCache::Find(const std::string& key, TScanRecord& record) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = records_.find(LowerText(key));
    if (found == records_.end()) return false;
    record = found->second;
    return true;
}

void TScanCache::Put(const TScanRecord& record) {
    std::lock_guard<std::mutex> guard(lock_);
    TScanRecord stored = record;
    // Whatever the caller passed, the stored copy has FromCache false, so a later Find returns it
    // cleared.
    stored.FromCache = false;
    records_[LowerText(record.Source.Key)] = stored;
    // The whole file is rewritten on every Put. If the write throws, the record is already in the
    // map.
    SaveLocked();
}

void TScanCache::Save() {
    std::lock_guard<std::mutex> guard(lock_);
    SaveLocked();
}

void TScanCache::SaveLocked() {
    TJsonValue document = TJsonValue::Object();
    document.Set("format", TJsonValue::String(kCacheFormat));
    document.Set("version", TJsonValue::Number(kCacheVersion));
    TJsonValue plugins = TJsonValue::Array();
    for (const auto& entry : records_)
        plugins.Append(RecordJson(entry.second, false));
    document.Set("plugins", plugins);
    // GetLastError is read right after whichever step failed.
    if (!CreateFolderOf(path_) || !ReplaceFileText(path_, document.Text() + "\n"))
        throw TScanCacheError("Cannot write the scan cache " + path_ + " (error " +
                              std::to_string(GetLastError()) + ")");
}

std::string TScanCache::DefaultPath() {
    char folder[MAX_PATH] = "";
    DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", folder, sizeof folder);
    // A length of sizeof folder or more means the value did not fit, so it counts as unset.
    // Without LOCALAPPDATA the code tries APPDATA, and without both it uses "C:".
    std::string base = length > 0 && length < sizeof folder ? std::string(folder, length) : std::string();
    if (base.empty()) {
        length = GetEnvironmentVariableA("APPDATA", folder, sizeof folder);
        base = length > 0 && length < sizeof folder ? std::string(folder, length) : std::string("C:");
    }
    return base + "\\Sidecar\\scan-cache.json";
}

} // namespace sidecar
