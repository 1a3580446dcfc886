#include "relauncher/myapplication.h"

#include "relauncher/postinstallsteps.h"

const juce::String TMyApplication::getApplicationName() {
    return "Relauncher";
}

const juce::String TMyApplication::getApplicationVersion() {
    return "1.0";
}

// Several installation steps may start Relauncher at once; each must do its work, so no
// single-instance lock is taken.
bool TMyApplication::moreThanOneInstanceAllowed() {
    return true;
}

void TMyApplication::initialise(const juce::String&) {
    RunPostInstallSteps();
    quit();
}

void TMyApplication::shutdown() {}

void TMyApplication::anotherInstanceStarted(const juce::String&) {}

void TMyApplication::systemRequestedQuit() {
    quit();
}

void TMyApplication::suspended() {}

void TMyApplication::resumed() {}

// Nothing to report to: the program has no window and no log.
void TMyApplication::unhandledException(const std::exception*, const juce::String&, int) {}
