#include "relauncher/postinstallsteps.h"

#include <juce_events/juce_events.h>

namespace {

// Left for the installation that started Relauncher.
constexpr const char* kMarkerFileName = "RunAfterInstall.tmp";
// The follow-up installer, run in silent mode when present.
constexpr const char* kInstallerFileName = "downloader_install.exe";
// The leading space is part of the parameter string the installer has always been given.
constexpr const char* kInstallerParameters = " /S";
// Gives the installation that started Relauncher time to finish before the installer runs.
constexpr int kInstallerDelayMs = 3000;

// Everything up to and including the last backslash; a path without one is used whole, and an
// unobtainable module path leaves an empty folder, so the names below become relative paths.
juce::String OwnFolder() {
    const auto modulePath =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    return modulePath.upToLastOccurrenceOf("\\", true, false);
}

// Creates the marker empty (with its parent folder) only when neither a file nor a folder is there.
void LeaveMarker(const juce::String& markerPath) {
    const juce::File marker(markerPath);
    if (!marker.exists()) marker.create();
}

} // namespace

void RunPostInstallSteps() {
    const auto folder = OwnFolder();
    LeaveMarker(folder + kMarkerFileName);

    // Anything whose attributes can be read counts as present, a folder included.
    const juce::File installer(folder + kInstallerFileName);
    if (!installer.exists()) return;

    juce::Thread::sleep(kInstallerDelayMs);
    juce::Process::openDocument(installer.getFullPathName(), kInstallerParameters);
}
