#include "tests/relauncher/casefolder.h"

#include <windows.h>

#include <string>

std::filesystem::path BuildOutputFolder() {
    wchar_t path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    return std::filesystem::path(std::wstring(path, length)).parent_path();
}

CaseFolder::CaseFolder(const std::string& caseName) {
    root_ = std::filesystem::temp_directory_path() /
            ("relauncher-" + std::to_string(GetCurrentProcessId()) + "-" + caseName);
    std::filesystem::remove_all(root_);
    appFolder_ = root_ / "app";
    workingFolder_ = root_ / "started-from";
    std::filesystem::create_directories(appFolder_);
    std::filesystem::create_directories(workingFolder_);
    std::filesystem::copy_file(BuildOutputFolder() / "Relauncher.exe", Relauncher());
}

CaseFolder::~CaseFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}
