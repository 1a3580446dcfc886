// Stands in for the follow-up installer: records how it was started, then keeps running, so that a
// test can see it outlive the program that launched it. The test ends it.
#include "tests/relauncher/installerrecord.h"
#include "tests/relauncher/processrun.h"

#include <windows.h>
#include <shellapi.h>

#include <thread>

namespace {

// Well past any Relauncher run; ends by itself should a test not end it.
constexpr auto kLifetime = std::chrono::seconds(60);

std::filesystem::path ModulePath() {
    wchar_t path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return std::filesystem::path(std::wstring(path, length));
}

std::vector<std::wstring> ArgumentsAfterProgramName() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments(argv + (count > 0 ? 1 : 0), argv + count);
    LocalFree(argv);
    return arguments;
}

} // namespace

int main() {
    InstallerRecord record;
    record.startedAt = SystemTimeNow();
    record.processId = GetCurrentProcessId();
    const auto folder = ModulePath().parent_path();
    record.moduleFolder = folder.wstring();
    record.workingFolder = std::filesystem::current_path().wstring();
    record.arguments = ArgumentsAfterProgramName();
    WriteInstallerRecord(folder, record);

    std::this_thread::sleep_for(kLifetime);
    return 0;
}
