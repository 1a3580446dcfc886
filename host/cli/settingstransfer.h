#pragma once
// What the state and preset verbs share: the changes the command line makes to a plug-in right
// after it loads, the settings printed afterwards, the errors the bridge shows while it saves or
// loads, the bridge's own question about presets without a valid ID, and the files.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/bridgehost.h"
#include "host/cli/commandline.h"

namespace sidecar {

struct TSettingsChanges {
    bool AllPrograms = false; // option 6: no program backups
    int Program = -1;
    std::vector<std::pair<int, float>> Values;
    std::vector<std::pair<int, std::string>> Names;
};

extern const std::vector<TOptionInfo> kSettingsChangeOptions;
extern const char* const kSettingsChangeHelp;

// Checked before a bridge is started; raises TUsageError.
TSettingsChanges ParseSettingsChanges(const TCommandLine& commandLine);
// Applied in the order the help lists them. Raises TUsageError for an index the plug-in lacks.
void ApplySettingsChanges(TBridgeHost& host, const TSettingsChanges& changes);

// The plug-in's parameters and programs as it reports them now.
std::string CurrentSettingsText(TBridgeHost& host);

// Lane 3 calls up to now are of no interest to what follows.
void ForgetBridgeReports(THostServices& services);
// Raises TBridgeError with the first error the bridge reported since ForgetBridgeReports: a
// message box with the caption "Error" or a status text marked "^e".
void ThrowOnBridgeError(THostServices& services);

// Answers the bridge's own Yes/No question about a preset without a valid ID, which would
// otherwise wait for a user who may not be there (a Wine session without a display).
class TInvalidIdAnswer {
public:
    // answer: IDYES or IDNO; 0 leaves the question to the user.
    TInvalidIdAnswer(DWORD bridgeProcessId, int answer);
    ~TInvalidIdAnswer();
    TInvalidIdAnswer(const TInvalidIdAnswer&) = delete;
    TInvalidIdAnswer& operator=(const TInvalidIdAnswer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// Whole files of state or preset data; raise std::runtime_error naming the file.
std::vector<uint8_t> ReadSettingsFile(const std::string& path);
void WriteSettingsFile(const std::string& path, const std::vector<uint8_t>& data);

} // namespace sidecar
