#pragma once
// Who a wrapped plug-in is to a VST 3 host: its class id and what its module folder says of it.
// A host that replaces VST 2 plug-ins in old projects looks for the class id derived from the
// VST 2 plug-in's unique id and name; a wrapped VST 3 plug-in keeps its own id, so projects move
// from a 32-bit host to a 64-bit one; a DirectX plug-in gets one derived from its COM class id.
// Plain C++ (no Win32): the command line that writes a module, the shim and the tests share it.
#include <array>
#include <cstdint>
#include <string>

namespace sidecar::shim {

// 16 bytes in the order a VST 3 module hands them out on Windows (COM's: the first three fields
// little-endian).
using TVst3ClassId = std::array<uint8_t, 16>;

// The derivation a host uses for a VST 2 plug-in: as text, "565354" (the letters VST), the unique
// id as eight hex digits, then the first nine bytes of the lower-case name (zeros past its end),
// two hex digits each; read as a COM class id.
TVst3ClassId Vst2CompatibleClassId(int32_t uniqueId, const std::string& name);
// A stable id for a DirectX plug-in's COM class: a hash of its bytes under our own prefix, so it
// never equals the COM class itself.
TVst3ClassId DirectXClassId(const std::array<uint8_t, 16>& comClassId);

// The 32 hex digits a module description uses for a class id (the first three fields as numbers).
std::string ClassIdHex(const TVst3ClassId& id);
// false when text is not 32 hex digits.
bool ParseClassIdHex(const std::string& text, TVst3ClassId& id);

struct TVst3ModuleIdentity {
    std::string Name; // the class name hosts show
    std::string Vendor;
    std::string Version;       // "1.0.0"
    std::string SubCategories; // "Fx", "Instrument|Synth", ...
    TVst3ClassId ClassId{};
    bool ReplacesVst2 = false; // the class stands for a VST 2 plug-in of the same id
};

// "Fx" or "Instrument|Synth", with what the plug-in's own category text adds ("Delay", "Eq"...).
std::string SubCategoriesFor(bool instrument, const std::string& category);
// A VST 2 vendor version (0x010203 or 1203 style numbers) as "major.minor.patch".
std::string VersionText(int32_t version);

// moduleinfo.json: the module's name and version, its factory, its one audio class, and its
// compatibility list (a VST 2 plug-in's class replaced by this one).
std::string ModuleInfoJson(const TVst3ModuleIdentity& identity);

} // namespace sidecar::shim
