// Node keywords of the graph text: which tool kind each keyword makes and which
// parameter compiler reads its parameters, in one table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/assistant/DSLCompiler.h"

namespace qv::dsl {

// A compiler returning a whole result (value sources may add nodes), or one
// returning only the configuration, which the dispatch wraps.
using FullParamsCompiler = CompiledParams (*)(const std::vector<Param>&);
using ConfigParamsCompiler = ConfigDictionary (*)(const std::vector<Param>&);

struct NodeKeyword {
    std::string_view keyword;   // lower case
    std::string_view toolType;  // ToolType raw value
    FullParamsCompiler full = nullptr;
    ConfigParamsCompiler configuration = nullptr;
};

extern const std::array<NodeKeyword, 60> nodeKeywordTable;

// Unicode lower-cased, not trimmed, looked up exactly.
std::optional<std::string> toolTypeForKeyword(std::string_view name);
// The parameters of a node of the (lower-cased) keyword compiled by its
// compiler; empty for keywords without one.
CompiledParams compileParamsForKeyword(std::string_view keyword, const std::vector<Param>& params);

ConfigDictionary compileInParams(const std::vector<Param>& params);
ConfigDictionary compileOutParams(const std::vector<Param>& params);

}  // namespace qv::dsl
