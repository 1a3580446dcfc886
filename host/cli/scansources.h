#pragma once
// What a scan loads: the plug-in files found in folders (VST 2 .dll, VST 3 .vst3 modules and module
// folders), files given one by one, and DirectX plug-ins by class id; by default the machine's usual
// 32-bit plug-in folders and every registered DirectX plug-in. Also the user's skip list.
#include <string>
#include <vector>

#include "host/cli/scanrecord.h"

namespace sidecar {

// The sources the arguments name, sorted by key, each once. A folder is walked (a .vst3 folder is
// a module, not walked into); an argument that names nothing raises std::runtime_error (the scan
// cannot run as asked).
std::vector<TScanSource> SourcesFromArguments(const std::vector<std::string>& arguments);
// The usual 32-bit VST 2 and VST 3 folders that exist on this machine.
std::vector<std::string> DefaultPluginFolders();
// A file's or class's current size and time into source (Size -1 when the file is missing).
void ReadFileStamp(TScanSource& source);
TScanSource FileSource(const std::string& windowsPath, int32_t pluginType);
TScanSource DirectXSource(const std::string& classId);

// The skip list: one plug-in per line, as a full path, a file name (in any folder) or a class id;
// '#' starts a comment. Letter case does not count.
class TSkipList {
public:
    TSkipList() = default;
    // A missing file is an empty list; with createIfMissing it is written with a short header.
    explicit TSkipList(const std::string& path, bool createIfMissing);
    const std::string& Path() const { return path_; }
    bool Skips(const TScanSource& source) const;

    static std::string DefaultPath();

private:
    std::string path_;
    std::vector<std::string> entries_; // lower case
};

} // namespace sidecar
