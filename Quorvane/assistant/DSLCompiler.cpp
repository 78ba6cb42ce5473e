#include "Quorvane/assistant/DSLCompiler.h"

#include <algorithm>

#include "Quorvane/assistant/NodeKeywords.h"

namespace qv {

std::string DSLCompiler::CompilerError::errorDescription() const {
    return "Unknown node '" + unknownNode + "' \u2014 only use nodes listed in the DSL reference.";
}

DSLCompiler::Outcome<DSLCompileResult> DSLCompiler::compile(std::string_view text) {
    nodes_.clear();
    connections_.clear();
    valueConnections_.clear();
    for (const auto& statement : dsl::splitStatements(dsl::unescapeLineFeeds(text))) {
        // splitStatements trims and drops the empty ones.
        auto done = compileStatement(statement);
        if (!done.ok()) return done.error();
    }
    applyAutoWiring();
    return DSLCompileResult{nodes_, connections_, valueConnections_, "AI Studio"};
}

DSLCompiler::Outcome<DSLCompiler::Done> DSLCompiler::compileStatement(std::string_view statement) {
    const auto segments = dsl::splitChain(statement);
    std::optional<std::size_t> previous;
    std::size_t i = 0;
    while (i < segments.size()) {
        const std::string segment = dsl::trim(segments[i]);
        if (segment.starts_with("[") && segment.ends_with("]") && segment.size() >= 2) {
            const std::string_view inner = std::string_view(segment).substr(1, segment.size() - 2);
            for (const auto& branch : dsl::splitTopLevelCommas(inner)) {
                std::optional<std::size_t> from = previous;
                for (const auto& part : dsl::splitChain(dsl::trim(branch))) {
                    auto index = compileNode(dsl::trim(part), from);
                    if (!index.ok()) return index.error();
                    from = index.value();
                }
            }
            previous.reset();
            ++i;
        } else if (segment.starts_with("split(") || segment.starts_with("split ")) {
            const auto [block, used] = joinOpenBlock(segments, i);
            auto done = compileSplitBlock(block, previous);
            if (!done.ok()) return done.error();
            previous.reset();
            i += used;
        } else if (segment.starts_with("gate(")) {
            const auto [block, used] = joinOpenBlock(segments, i);
            auto done = compileGateBlock(block, previous);
            if (!done.ok()) return done.error();
            previous.reset();
            i += used;
        } else {
            auto index = compileNode(segment, previous);
            if (!index.ok()) return index.error();
            previous = index.value();
            ++i;
        }
    }
    return Done{};
}

DSLCompiler::Outcome<std::size_t> DSLCompiler::compileNode(std::string_view text, std::optional<std::size_t> previous) {
    auto expression = dsl::parseNodeExpression(text);
    const auto toolType = dsl::toolTypeForKeyword(expression.name);
    if (!toolType) return CompilerError{expression.name};
    auto params = dsl::compileParamsForKeyword(dsl::lowerCased(expression.name), expression.params);

    std::optional<std::size_t> tail = previous;
    std::vector<std::size_t> auxiliary;
    auxiliary.reserve(params.nodes.size());
    for (auto& node : params.nodes) {
        const bool reader = node.toolType == "DataReader" || node.toolType == "Counter";
        auxiliary.push_back(nodes_.size());
        nodes_.push_back(std::move(node));
        // A value reader sits in the MIDI chain in front of the node it feeds.
        if (reader && tail) {
            connections_.push_back({*tail, auxiliary.back()});
            tail = auxiliary.back();
        }
    }
    const std::size_t self = nodes_.size();
    // Local indices: auxiliary nodes by position, one past them the node itself;
    // anything beyond names no node and maps to the node itself too.
    auto mapped = [&](std::size_t local) { return local < auxiliary.size() ? auxiliary[local] : self; };
    for (const auto& c : params.connections) connections_.push_back({mapped(c.from), mapped(c.to)});
    for (const auto& v : params.valueConnections) valueConnections_.push_back({mapped(v.from), mapped(v.to), v.portID});
    nodes_.push_back({*toolType, std::move(params.config)});
    if (tail) connections_.push_back({*tail, self});
    return self;
}

DSLCompiler::Outcome<DSLCompiler::Done> DSLCompiler::compileSplitBlock(std::string_view /*block*/,
                                                                       std::optional<std::size_t> /*previous*/) {
    // Split blocks are not expanded yet: the block adds nothing.
    return Done{};
}

DSLCompiler::Outcome<DSLCompiler::Done> DSLCompiler::compileGateBlock(std::string_view /*block*/,
                                                                      std::optional<std::size_t> /*previous*/) {
    // Gate blocks are not expanded yet: the block adds nothing.
    return Done{};
}

void DSLCompiler::applyAutoWiring() {
    // The implicit clock, LFO-sync and disassembler wiring is not added yet.
}

std::pair<std::string, std::size_t> DSLCompiler::joinOpenBlock(const std::vector<std::string>& pieces,
                                                               std::size_t start) {
    if (start >= pieces.size()) return {std::string(), 1};
    auto balance = [](std::string_view piece) {
        long open = 0;
        for (char c : piece) {
            if (c == '{') ++open;
            if (c == '}') --open;
        }
        return open;
    };
    std::string text = pieces[start];
    long open = balance(text);
    std::size_t used = 1;
    while (open > 0 && start + used < pieces.size()) {
        text += " -> ";
        text += pieces[start + used];
        open += balance(pieces[start + used]);
        ++used;
    }
    return {std::move(text), used};
}

}  // namespace qv
