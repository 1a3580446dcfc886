#pragma once
// A plug-in description as readable text and as JSON, for the info verb.
#include <string>

#include "host/plugindescription.h"

namespace sidecar {

std::string DescriptionText(const TPluginDescription& description, int32_t pluginType);
std::string DescriptionJson(const TPluginDescription& description, int32_t pluginType);
// The parameters (with their exact values) and the programs, as the text description shows them.
std::string SettingsText(const TPluginDescription& description);

} // namespace sidecar
