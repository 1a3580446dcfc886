#include "tests/relauncher/installerrecord.h"

#include <fstream>

namespace {

// One "key=value" line each, texts in UTF-8.
std::string Utf8(const std::wstring& text) {
    return std::filesystem::path(text).u8string();
}

std::wstring FromUtf8(const std::string& text) {
    return std::filesystem::u8path(text).wstring();
}

InstallerRecord Parse(std::istream& in) {
    InstallerRecord record;
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        if (key == "pid")
            record.processId = std::stoul(value);
        else if (key == "started")
            record.startedAt = std::stoull(value);
        else if (key == "module-folder")
            record.moduleFolder = FromUtf8(value);
        else if (key == "working-folder")
            record.workingFolder = FromUtf8(value);
        else if (key == "argument")
            record.arguments.push_back(FromUtf8(value));
    }
    return record;
}

} // namespace

void WriteInstallerRecord(const std::filesystem::path& folder, const InstallerRecord& record) {
    const auto name = L"installer-" + std::to_wstring(record.processId);
    const auto partial = folder / (name + L".partial");
    {
        std::ofstream out(partial, std::ios::binary);
        out << "pid=" << record.processId << "\n";
        out << "started=" << record.startedAt << "\n";
        out << "module-folder=" << Utf8(record.moduleFolder) << "\n";
        out << "working-folder=" << Utf8(record.workingFolder) << "\n";
        for (const auto& argument : record.arguments)
            out << "argument=" << Utf8(argument) << "\n";
    }
    std::filesystem::rename(partial, folder / (name + kInstallerRecordExtension));
}

std::vector<InstallerRecord> ReadInstallerRecords(const std::filesystem::path& folder) {
    std::vector<InstallerRecord> records;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != kInstallerRecordExtension) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        records.push_back(Parse(in));
    }
    return records;
}
