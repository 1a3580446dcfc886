#pragma once
// Where the wrapper's call object comes from: dummyfactory32.dll beside the bridge, loaded on first
// use and unloaded when the plug-in is released, or the built-in TVST3Dummy when that file is absent.
#include <string>

#include "vst3/vst3dummy.h"

namespace sidecar {

// The bridge's folder followed by "dummyfactory32.dll"; set at start-up, empty in tests that set none.
extern std::string DummyFactoryPath;

namespace vst3 {

// A call object for module, or nullptr when the library lacks "CreateVST3Dummy".
IVST3CallObject* CreateCallObject(HMODULE module);
void UnloadDummyLibrary();
// For tests: whether the library is loaded now.
bool DummyLibraryLoaded();

} // namespace vst3
} // namespace sidecar
