#pragma once
#include <string>
#include <string_view>

// Numbers and text convert with '.' as decimal separator and no thousands separator,
// whatever the user's locale says: plug-in displays, logs and files must not depend on it.
namespace sidecar {

// Run once at process start, after the run-time library has read the user's locale.
void SetupNumberFormat();

// Shortest text that reads back to the same value ("2.5", "0.1", "-3").
std::string FormatNumber(double value);
// Fixed number of decimals ("2.50" for 2 decimals).
std::string FormatNumber(double value, int decimals);
// Whole text must be a number; leading and trailing blanks are allowed.
bool ParseNumber(std::string_view text, double& value);

} // namespace sidecar
