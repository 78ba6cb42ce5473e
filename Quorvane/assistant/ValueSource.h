// Value sources of the graph text: a parameter written as "$CC(1)", "$vel * 0.5
// + 10", "127 - $note", "$note > 60 ? 127 : 0" or "$counter(0, 7)" becomes a
// value-reading node, a chain of transforming nodes and a value port to feed,
// instead of a configuration key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/assistant/DSLCompiler.h"

namespace qv::dsl {

struct CompiledValueSource {
    // The DataReader or Counter; absent exactly when the text is no value source.
    std::optional<DSLCompiledNode> source;
    // Manipulator and Logic nodes in signal order (through their "inputA").
    std::vector<DSLCompiledNode> chain;
    std::string portID;
    bool operator==(const CompiledValueSource&) const = default;
};

// `text` is the trimmed parameter value; the range, when given, maps the
// source's 0..127 onto rangeMin..rangeMax (plain form only).
CompiledValueSource compileValueSource(std::string_view text, std::string_view portID,
                                       std::optional<double> rangeMin = std::nullopt,
                                       std::optional<double> rangeMax = std::nullopt);

// The configuration of the value-reading node for one source token.
ConfigDictionary valueSourceConfig(std::string_view token);

struct ParsedCondition {
    ConfigDictionary sourceConfig;
    std::string comparator;  // ">" or "<"
    double threshold = 64;
    bool operator==(const ParsedCondition&) const = default;
};
// "source > number" or "source < number", split at the first comparator outside parentheses.
ParsedCondition parseCondition(std::string_view condition);

// (token, rest), both trimmed.
std::pair<std::string, std::string> splitValueSource(std::string_view text);
// (factor after "*", offset after "+") of the rest of a plain value source.
std::pair<std::optional<double>, std::optional<double>> parseScaleOffset(std::string_view rest);

}  // namespace qv::dsl
