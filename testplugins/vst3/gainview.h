#pragma once
// The gain module's editor: a view on an HWND that a test can recognise in a picture.
#include "testplugins/vst3/vst3testbase.h"

namespace sidecar::testplugins::vst3 {

// A new view (one reference for the caller). A module that misbehaves on purpose passes what its
// view does first when a host attaches it.
IPlugView* CreateGainView(void (*beforeAttach)() = nullptr);

} // namespace sidecar::testplugins::vst3
