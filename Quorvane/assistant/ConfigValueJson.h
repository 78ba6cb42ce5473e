// JSON forms of configuration values. Include only from .cpp files: it pulls
// in the JSON library.
#pragma once

#include "Quorvane/assistant/ConfigValue.h"
#include "platform/json/Json.h"

namespace qv {

json::Json toJson(const ConfigValue& value);
json::Json toJson(const ConfigDictionary& dict);
// Whether every number in the value (at any depth) is finite.
bool allFinite(const json::Json& value);

}  // namespace qv
