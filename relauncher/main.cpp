// Relauncher's entry point: the framework's WinMain creates the application and runs its message loop.
#include "relauncher/myapplication.h"

START_JUCE_APPLICATION(TMyApplication)
