// What the fake installer writes beside itself when it starts, and how a test reads it back.
// One record per process, so that several installers started together do not overwrite each other.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct InstallerRecord {
    unsigned long processId = 0;
    std::uint64_t startedAt = 0; // system time, 100 ns units
    std::wstring moduleFolder;
    std::wstring workingFolder;
    std::vector<std::wstring> arguments; // after the program name
};

// A record appears complete or not at all: it is written under another name and then renamed.
inline constexpr const wchar_t* kInstallerRecordExtension = L".record";

void WriteInstallerRecord(const std::filesystem::path& folder, const InstallerRecord& record);
std::vector<InstallerRecord> ReadInstallerRecords(const std::filesystem::path& folder);
