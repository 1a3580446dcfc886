#pragma once
// A plug-in description as readable text and as JSON, for the info verb.
#include <string>

#include "host/plugindescription.h"

namespace sidecar {

std::string DescriptionText(const TPluginDescription& description, int32_t pluginType);
std::string DescriptionJson(const TPluginDescription& description, int32_t pluginType);

// A JSON string literal, quotes included; bytes above 127 are kept as they are.
std::string JsonString(const std::string& text);

} // namespace sidecar
