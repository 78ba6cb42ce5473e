/*
 * Translates one parameter text into a source node and the chain of nodes that transforms its
 * value. compileValueSource tries three forms in order: a condition with "?", a number minus a
 * source, and a text starting with "$". In each of them valueSourceConfig builds the source's
 * configuration and sourceNode picks its node type. Text that fits no form leaves the source
 * empty, which is what foldValueSource tests before it appends anything.
 */
#include "Quorvane/assistant/ValueSource.h"

#include "platform/text/Graphemes.h"

namespace qv::dsl {
namespace {

using Chars = std::vector<std::string_view>;

// The operation names contain U+00D7 and U+2212, not an ASCII "x" or hyphen; they are stored as
// the node's "operation" value, so a lookalike character would make a different name.
constexpr std::string_view kScale = "A \u00D7 Scale";
constexpr std::string_view kOffset = "A + Offset";
constexpr std::string_view kInvert = "127 \u2212 A";

// `part` must be a view into the memory of `whole`, since the offset is a pointer difference.
// Cluster positions cannot serve as byte offsets because one cluster may take several bytes.
std::size_t clusterOffset(std::string_view whole, std::string_view part) {
    return static_cast<std::size_t>(part.data() - whole.data());
}

bool contains(std::string_view text, std::string_view needle) {
    // Needles here are ASCII and begin with "$" or " ", which never join a
    // preceding character into one cluster; a byte search finds the same.
    return text.find(needle) != std::string_view::npos;
}

ConfigDictionary anyMessageConfig() {
    return {{"filter", "any"}, {"field", "dataByte2"}};
}

// The text between the first "(" and the parenthesis closing it; empty when none closes it.
std::string parenthesised(std::string_view token) {
    const auto open = token.find('(');
    if (open == std::string_view::npos) return {};
    const auto close = matchingBracketIndex(token, open);
    // An unclosed "$CC(7" therefore yields empty text, and its controller number falls back to 0.
    if (!close) return {};
    return std::string(token.substr(open + 1, *close - open - 1));
}

// Splits the arguments at commas into minimum, maximum and trigger. The loop pushes at least one
// piece, so pieces[0] exists even for "$counter()", which gives 0, 7 and "noteOn".
ConfigDictionary counterConfig(std::string_view token) {
    const std::string arguments = parenthesised(token);
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto comma = arguments.find(',', start);
        pieces.push_back(trim(std::string_view(arguments).substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    ConfigDictionary config;
    const auto minValue = readNumber(pieces[0]);
    // A number that was read is stored as a double and the default as an integer, so the two
    // differ in type as well as in value.
    config["minValue"] = minValue ? ConfigValue(*minValue) : ConfigValue(0);
    if (pieces.size() < 2) {
        config["maxValue"] = 7;
    } else {
        const auto maxValue = readNumber(pieces[1]);
        config["maxValue"] = maxValue ? ConfigValue(*maxValue) : ConfigValue(7);
    }
    config["triggerType"] = "noteOn";
    // Pieces are trimmed only at their ends: "cc:20" gives 20, but "cc: 20" leaves " 20", which is
    // rejected and stored as 0. Any other third piece keeps "noteOn".
    if (pieces.size() >= 3 && pieces[2].starts_with("cc:")) {
        config["triggerType"] = "cc";
        config["triggerCC"] = readInteger(std::string_view(pieces[2]).substr(3)).value_or(0);
    }
    return config;
}

// `chooser` is a single token or a whole condition, hence the search for "$counter" anywhere in it
// rather than at its start.
DSLCompiledNode sourceNode(std::string_view chooser, ConfigDictionary config) {
    return {contains(chooser, "$counter") ? "Counter" : "DataReader", std::move(config)};
}

DSLCompiledNode manipulator(std::string_view operation, std::string_view key, double value) {
    return {"Manipulator", {{"operation", std::string(operation)}, {std::string(key), value}}};
}

}  // namespace

ConfigDictionary valueSourceConfig(std::string_view token) {
    // These two spellings are the ones accepted; "$Cc(7)" falls through to the any-message
    // configuration at the end.
    if (token.starts_with("$CC(") || token.starts_with("$cc(")) {
        return {{"filter", "specificCC"},
                {"specificCC", readInteger(trim(parenthesised(token))).value_or(0)},
                {"field", "dataByte2"}};
    }
    // The names without arguments must match in full, so "$vel*2", which has no space to split at,
    // is not taken as "$vel".
    if (token == "$vel") return {{"filter", "noteOn"}, {"field", "dataByte2"}};
    if (token == "$note") return {{"filter", "noteOn"}, {"field", "dataByte1"}};
    if (token == "$aftertouch") return {{"filter", "cc"}, {"field", "dataByte2"}};
    if (token == "$pitchbend") return anyMessageConfig();
    if (token.starts_with("$counter(")) return counterConfig(token);
    return anyMessageConfig();
}

ParsedCondition parseCondition(std::string_view condition) {
    const Chars chars = text::graphemeClusters(condition);
    long depth = 0;
    for (const auto c : chars) {
        if (c == "(") {
            ++depth;
        } else if (c == ")") {
            --depth;
        } else if (depth == 0 && (c == ">" || c == "<")) {
            const auto at = clusterOffset(condition, c);
            // The comparator is one byte long, so the threshold starts at at + 1. A right side
            // that is no number gives 64, as in "$x(>) < y".
            return {valueSourceConfig(trim(condition.substr(0, at))), std::string(c),
                    readNumber(trim(condition.substr(at + 1))).value_or(64.0)};
        }
    }
    // With no comparator the source text is not interpreted, and the condition becomes any message
    // above 64.
    return {anyMessageConfig(), ">", 64.0};
}

// The token starts at the first "$" and ends at the parenthesis that closes it or at the first
// space outside parentheses. "$counter(0, 7) + 1" thus splits into "$counter(0, 7)" and "+ 1", the
// inner space being skipped.
std::pair<std::string, std::string> splitValueSource(std::string_view text) {
    const Chars chars = text::graphemeClusters(text);
    std::size_t i = 0;
    while (i < chars.size() && chars[i] != "$") ++i;
    long depth = 0;
    for (; i < chars.size(); ++i) {
        const auto c = chars[i];
        if (c == "(") {
            ++depth;
        } else if (c == ")") {
            if (--depth == 0) {
                const auto end = clusterOffset(text, c) + c.size();
                return {trim(text.substr(0, end)), trim(text.substr(end))};
            }
        } else if (c == " " && depth == 0) {
            const auto end = clusterOffset(text, c);
            return {trim(text.substr(0, end)), trim(text.substr(end))};
        }
    }
    // Reached when no end was found, as for "$vel" or the unclosed "$x((": the whole text is the
    // token.
    return {trim(text), {}};
}

// Operators count only as separate pieces: "* 0.5 + 10" gives 0.5 and 10, but "*2" gives nothing.
// A repeated operator replaces the earlier operand, so "* 2 * 3" gives 3.
std::pair<std::optional<double>, std::optional<double>> parseScaleOffset(std::string_view rest) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto space = rest.find(' ', start);
        const auto piece = rest.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    std::optional<double> factor;
    std::optional<double> offset;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i + 1 >= pieces.size()) break;
        if (pieces[i] == "*") {
            // Advancing i consumes the operand, so it is not examined as an operator itself.
            factor = readNumber(pieces[++i]);
        } else if (pieces[i] == "+") {
            offset = readNumber(pieces[++i]);
        }
    }
    return {factor, offset};
}

CompiledValueSource compileValueSource(std::string_view text, std::string_view portID, std::optional<double> rangeMin,
                                       std::optional<double> rangeMax) {
    CompiledValueSource result{std::nullopt, {}, std::string(portID)};

    // Tested first because a condition usually starts with "$" and would otherwise be taken as a
    // plain source. The range is not used in this form.
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        const std::string condition = trim(text.substr(0, question));
        const std::string rest = trim(text.substr(question + 1));
        std::vector<std::string> pieces;
        std::size_t start = 0;
        while (true) {
            const auto colon = rest.find(':', start);
            pieces.push_back(trim(std::string_view(rest).substr(start, colon - start)));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
        const double trueValue = readNumber(pieces[0]).value_or(0.0);
        // A missing or unreadable branch value is 0, so "$CC(1) < 10 ? 1" gives 1 or 0.
        const double falseValue = pieces.size() > 1 ? readNumber(pieces[1]).value_or(0.0) : 0.0;
        auto parsed = parseCondition(condition);
        result.source = sourceNode(condition, std::move(parsed.sourceConfig));
        result.chain.push_back({"Logic",
                                {{"operation", parsed.comparator == ">" ? "A > Threshold" : "A < Threshold"},
                                 {"threshold", parsed.threshold},
                                 {"trueValue", trueValue},
                                 {"falseValue", falseValue}}});
        return result;
    }

    if (contains(text, " - $")) {
        const auto at = text.find(" - $");
        // For "127 - $CC(1)" the separator is at 3, the offset is 127 and the token text starts at
        // 7, after the "$" that is put back below. When the left side is no number, the plain form
        // still gets its turn.
        if (const auto offset = readNumber(trim(text.substr(0, at)))) {
            // The pieces are cut at every separator; the token is the second one.
            auto second = text.substr(at + 4);
            second = second.substr(0, second.find(" - $"));
            const std::string token = "$" + trim(second);
            result.source = sourceNode(token, valueSourceConfig(token));
            result.chain.push_back(manipulator(kInvert, "offsetValue", *offset));
            return result;
        }
    }

    if (text.starts_with("$")) {
        const auto [token, rest] = splitValueSource(text);
        result.source = sourceNode(token, valueSourceConfig(token));
        if (!rest.empty()) {
            const auto [factor, offset] = parseScaleOffset(rest);
            // The factor goes before the offset whatever their order in the text: "$vel + 10 * 2"
            // also scales by 2 first and then adds 10.
            if (factor) result.chain.push_back(manipulator(kScale, "scaleFactor", *factor));
            if (offset) result.chain.push_back(manipulator(kOffset, "offsetValue", *offset));
        }
        // The range is applied after the expression's own factor and offset. For 10..20 the factor
        // is 10 / 127 and the offset 10, so 0 becomes 10 and 127 becomes 20. Nothing here clamps a
        // value that was already scaled past 127.
        if (rangeMin && rangeMax) {
            result.chain.push_back(manipulator(kScale, "scaleFactor", (*rangeMax - *rangeMin) / 127.0));
            result.chain.push_back(manipulator(kOffset, "offsetValue", *rangeMin));
        }
    }
    return result;
}

}  // namespace qv::dsl
