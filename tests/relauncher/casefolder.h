// A fresh temporary folder per test case: Relauncher is copied into its own folder there, and it
// is started from a separate working folder so that the two can be told apart.
#pragma once

#include <filesystem>

class CaseFolder {
public:
    // The name shows in the temporary folder's name, for looking at what a failed case left.
    explicit CaseFolder(const std::string& caseName);
    ~CaseFolder();
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;

    const std::filesystem::path& AppFolder() const { return appFolder_; }
    const std::filesystem::path& WorkingFolder() const { return workingFolder_; }
    std::filesystem::path Relauncher() const { return appFolder_ / "Relauncher.exe"; }

private:
    std::filesystem::path root_;
    std::filesystem::path appFolder_;
    std::filesystem::path workingFolder_;
};

// The folder of the running test program, where the build puts Relauncher.exe and the fake installer.
std::filesystem::path BuildOutputFolder();
