// For property tests: a configuration a tool has surely taken. The changes
// are laid over the tool's own record (so every required key is there),
// imported, and read back: a refused import, or a value the tool did not
// keep, is a fault of the test's case, said in words.
#pragma once

#include <optional>
#include <string>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv::testing {

// The tool's record with `changes` (a JSON object) laid over it, as bytes.
inline std::optional<ConfigData> recordWith(const ToolProcessor& tool, const json::Json& changes) {
    const auto exported = tool.exportConfig();
    if (!exported) return std::nullopt;
    auto record = decodeConfigJson(*exported);
    if (!record) return std::nullopt;
    record->merge_patch(changes);
    auto bytes = encodeConfigJson(*record);
    if (!bytes) return std::nullopt;
    return *bytes;
}

// Imports `data` and answers what of it the tool did not take, or nothing
// when every key reads back as imported.
inline std::optional<std::string> importTaken(ToolProcessor& tool, const ConfigData& data) {
    const auto wanted = decodeConfigJson(data);
    if (!wanted) return "the record is not JSON";
    tool.importConfig(data);
    const auto exported = tool.exportConfig();
    const auto now = exported ? decodeConfigJson(*exported) : Result<json::Json>(Error{"no record"});
    if (!now) return "the tool exports no record";
    for (const auto& [key, value] : wanted->items())
        if (!now->contains(key) || (*now)[key] != value)
            return "the tool did not take " + key + " = " + value.dump() + " from " + wanted->dump();
    return std::nullopt;
}

}  // namespace qv::testing
