// JSON coding helpers for tool configurations. Include only from the .cpp
// files of tools: it pulls in the JSON library.
#pragma once

#include "Quorvane/engine/ConfigData.h"
#include "platform/base/Result.h"
#include "platform/json/Json.h"

namespace qv {

// Compact JSON bytes of a configuration object. A number that is not finite
// anywhere in it fails the encoding instead of being written as null.
Result<ConfigData> encodeConfigJson(const json::Json& object);
// The JSON object in configuration bytes; malformed JSON, or JSON that is
// not an object, fails.
Result<json::Json> decodeConfigJson(const ConfigData& data);

}  // namespace qv
