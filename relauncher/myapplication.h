// The Relauncher application object: fixed answers to the framework, and a start-up hook that does
// the post-install steps and quits.
#pragma once

#include <juce_events/juce_events.h>

class TMyApplication : public juce::JUCEApplicationBase {
public:
    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise(const juce::String& commandLineParameters) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    void systemRequestedQuit() override;
    void suspended() override;
    void resumed() override;
    void unhandledException(const std::exception* exception, const juce::String& sourceFilename,
                            int lineNumber) override;
};
