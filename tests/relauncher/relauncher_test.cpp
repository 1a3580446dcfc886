// Runs the real Relauncher.exe, copied into a fresh folder per case, and checks what it leaves
// behind: the marker file, and the follow-up installer started silently after the wait.
#include "tests/relauncher/casefolder.h"
#include "tests/relauncher/installerrecord.h"
#include "tests/relauncher/processrun.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char* const kMarkerName = "RunAfterInstall.tmp";
const char* const kInstallerName = "downloader_install.exe";

// Wine starts processes slowly (32-bit ones under an emulator take seconds), so the bounds are
// generous: the wait is three seconds, leaving the marker and ending without it takes well under one.
constexpr auto kPromptExitLimit = 2500ms;
constexpr auto kWaitLowerBound = 2900ms;
constexpr auto kRunTimeout = 30s;
constexpr auto kRecordTimeout = 10s;

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct FileTimes {
    FILETIME created{}, accessed{}, written{};
    bool operator==(const FileTimes& other) const {
        return CompareFileTime(&created, &other.created) == 0 &&
               CompareFileTime(&accessed, &other.accessed) == 0 &&
               CompareFileTime(&written, &other.written) == 0;
    }
};

HANDLE OpenForTimes(const std::filesystem::path& file, DWORD access) {
    return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

FileTimes ReadFileTimes(const std::filesystem::path& file) {
    FileTimes times;
    HANDLE handle = OpenForTimes(file, FILE_READ_ATTRIBUTES);
    GetFileTime(handle, &times.created, &times.accessed, &times.written);
    CloseHandle(handle);
    return times;
}

void SetAccessAndWriteTimes(const std::filesystem::path& file, const FILETIME& accessed,
                            const FILETIME& written) {
    HANDLE handle = OpenForTimes(file, FILE_WRITE_ATTRIBUTES);
    SetFileTime(handle, nullptr, &accessed, &written);
    CloseHandle(handle);
}

FILETIME FileTimeOfYear(WORD year) {
    SYSTEMTIME day{};
    day.wYear = year;
    day.wMonth = 3;
    day.wDay = 14;
    FILETIME time;
    SystemTimeToFileTime(&day, &time);
    return time;
}

std::chrono::milliseconds Between(std::uint64_t earlier, std::uint64_t later) {
    return std::chrono::milliseconds((std::int64_t(later) - std::int64_t(earlier)) / 10000);
}

bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    return lstrcmpiW(a.lexically_normal().c_str(), b.lexically_normal().c_str()) == 0;
}

class RelauncherCase : public ::testing::Test {
protected:
    CaseFolder folder_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    std::vector<unsigned long> relauncherIds_;

    // Wine starts its desktop process from the first process that needs it: make that this one,
    // so that whatever a Relauncher leaves running is something it launched.
    void SetUp() override { GetDesktopWindow(); }

    // Ends what the Relaunchers launched (installers, or the shell's window for a folder), so that
    // the case folder can go.
    void TearDown() override {
        for (auto relauncher : relauncherIds_)
            for (auto child : ChildProcessesOf(relauncher))
                EndProcess(child);
    }

    std::filesystem::path InFolder(const char* name) const { return folder_.AppFolder() / name; }

    // A marker that Relauncher created is never written to: its write time is its creation time.
    std::uint64_t MarkerWrittenAt() const {
        const auto written = ReadFileTimes(InFolder(kMarkerName)).written;
        return (std::uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    }

    void PlaceFakeInstaller() const {
        std::filesystem::copy_file(BuildOutputFolder() / "relauncher_fake_installer.exe",
                                   InFolder(kInstallerName));
    }

    StartedProcess StartRelauncher() {
        auto process = StartProcess(folder_.Relauncher(), folder_.WorkingFolder());
        relauncherIds_.push_back(process.processId);
        return process;
    }

    // Runs Relauncher to its end; a run that does not end fails the case.
    ProcessExit RunRelauncher() {
        auto process = StartRelauncher();
        const auto exit = WaitForExit(process, kRunTimeout);
        if (!exit) {
            ADD_FAILURE() << "Relauncher still running after " << kRunTimeout.count() << " s";
            return {};
        }
        EXPECT_EQ(exit->exitCode, 0u);
        return *exit;
    }

    // Installers write their records a moment after the launch that Relauncher has already left behind.
    std::vector<InstallerRecord> WaitForInstallerRecords(size_t count) const {
        const auto giveUp = std::chrono::steady_clock::now() + kRecordTimeout;
        auto records = ReadInstallerRecords(folder_.AppFolder());
        while (records.size() < count && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(50ms);
            records = ReadInstallerRecords(folder_.AppFolder());
        }
        return records;
    }
};

using RelauncherMarker = RelauncherCase;

TEST_F(RelauncherMarker, IsCreatedEmptyWhenAbsent) {
    RunRelauncher();

    const auto marker = InFolder(kMarkerName);
    ASSERT_TRUE(std::filesystem::is_regular_file(marker));
    EXPECT_EQ(std::filesystem::file_size(marker), 0u);
}

TEST_F(RelauncherMarker, ExistingMarkerKeepsContentAndTimeStamps) {
    const auto marker = InFolder(kMarkerName);
    std::ofstream(marker, std::ios::binary) << "left by an earlier run\r\n";
    // Times far in the past, so that any touch shows; Wine keeps no creation time of its own, so
    // that one is compared as found.
    const auto written = FileTimeOfYear(2003);
    SetAccessAndWriteTimes(marker, FileTimeOfYear(2002), written);
    const auto before = ReadFileTimes(marker);
    ASSERT_EQ(CompareFileTime(&before.written, &written), 0) << "the file system did not take the time";

    RunRelauncher();

    // Times first: reading the content moves the access time.
    EXPECT_EQ(ReadFileTimes(marker), before);
    EXPECT_EQ(ReadAll(marker), "left by an earlier run\r\n");
}

using RelauncherInstaller = RelauncherCase;

TEST_F(RelauncherInstaller, WithoutInstallerExitsPromptly) {
    const auto exit = RunRelauncher();

    // Counted from the marker, so that the process start does not count.
    EXPECT_LT(Between(MarkerWrittenAt(), exit.endedAt), kPromptExitLimit);
}

TEST_F(RelauncherInstaller, LaunchesInstallerSilentlyAfterTheWaitAndLeavesItRunning) {
    PlaceFakeInstaller();

    auto relauncher = StartRelauncher();
    const auto exit = WaitForExit(relauncher, kRunTimeout);
    ASSERT_TRUE(exit) << "Relauncher did not end";
    EXPECT_EQ(exit->exitCode, 0u);
    EXPECT_GE(exit->elapsed, kWaitLowerBound);

    const auto records = WaitForInstallerRecords(1);
    ASSERT_EQ(records.size(), 1u) << "the installer did not start";
    const auto& installer = records.front();
    EXPECT_EQ(installer.arguments, std::vector<std::wstring>{L"/S"});
    EXPECT_TRUE(SameFolder(installer.moduleFolder, folder_.AppFolder())) << installer.moduleFolder;
    // No working folder is handed to the shell: the installer inherits Relauncher's.
    EXPECT_TRUE(SameFolder(installer.workingFolder, folder_.WorkingFolder())) << installer.workingFolder;
    EXPECT_GE(Between(relauncher.startedAt, installer.startedAt), kWaitLowerBound);
    EXPECT_TRUE(IsProcessRunning(installer.processId)) << "Relauncher must not wait for the installer";
}

TEST_F(RelauncherInstaller, FolderInInstallersPlaceCausesTheWaitAndAQuietLaunchAttempt) {
    std::filesystem::create_directory(InFolder(kInstallerName));

    const auto exit = RunRelauncher();

    // The shell's answer is not acted on: no message, no hang, the usual exit code.
    EXPECT_GE(exit.elapsed, kWaitLowerBound);
}

using RelauncherInstances = RelauncherCase;

TEST_F(RelauncherInstances, SeveralStartedTogetherEachLaunchTheInstaller) {
    constexpr size_t kInstances = 3;
    PlaceFakeInstaller();

    std::vector<StartedProcess> relaunchers;
    for (size_t i = 0; i < kInstances; ++i)
        relaunchers.push_back(StartRelauncher());
    for (auto& relauncher : relaunchers) {
        const auto exit = WaitForExit(relauncher, kRunTimeout);
        ASSERT_TRUE(exit) << "a Relauncher did not end";
        EXPECT_EQ(exit->exitCode, 0u);
        EXPECT_GE(exit->elapsed, kWaitLowerBound);
    }

    const auto records = WaitForInstallerRecords(kInstances);
    std::set<unsigned long> installers;
    for (const auto& record : records) {
        EXPECT_EQ(record.arguments, std::vector<std::wstring>{L"/S"});
        installers.insert(record.processId);
    }
    EXPECT_EQ(installers.size(), kInstances);
    EXPECT_TRUE(std::filesystem::is_regular_file(InFolder(kMarkerName)));
}

} // namespace
