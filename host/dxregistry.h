#pragma once
// DirectX plug-ins as the Wine prefix (or Windows) has them registered: COM classes in the 32-bit
// view of HKLM\Software\Classes, listed among the DirectShow filters. Read by the 64-bit host for
// the bridge, which is a 32-bit process and sees only that view.
#include <string>
#include <vector>

#include "host/loadrequest.h"

namespace sidecar {

struct TRegisteredFilter {
    std::string ClassId; // {xxxxxxxx-...}
    std::string Name;
    std::string Server; // the DLL that serves the class; empty when it is not registered
};

// The instances of the DirectShow filter category, in registry order. With systemToo, also the
// filters served from the Windows folder (the system's own, which are no audio plug-ins).
std::vector<TRegisteredFilter> RegisteredDirectShowFilters(bool systemToo);

// The class's registered name (its key's default value); empty when the class is unknown.
std::string RegisteredClassName(const TClassId& classId);

} // namespace sidecar
