// Sidecar32: the 32-bit bridge process. A host starts it with "-name CHANNEL -handle WINDOW".
#include <string>
#include <vector>

#include <windows.h>

#include "bridge/mainform.h"
#include "util/fpu.h"
#include "util/numberformat.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    sidecar::SetupNumberFormat();
    sidecar::ResetFpuState();
    std::vector<std::string> arguments;
    for (int i = 1; i < __argc; ++i)
        arguments.emplace_back(__argv[i]);

    sidecar::TMainForm form;
    if (!form.FormCreate(arguments)) {
        sidecar::ShowStandaloneError();
        return 0;
    }
    return form.Run();
}
