/*
 * Compiles graph text into index-addressed lists of nodes, MIDI connections and value connections.
 * Text is cut into statements and those into chain segments; each segment becomes a node, a
 * bracketed group or a split or gate block, which append to the three member lists. Nodes are only
 * ever appended, so an index handed out earlier stays valid and serves as the feed of the next
 * segment. Once the statements are done, a wiring pass over the whole graph adds the clock
 * connections and NRPN disassemblers. An unknown keyword ends the compile at once.
 */
#include "Quorvane/assistant/DSLCompiler.h"

#include <algorithm>

#include "Quorvane/assistant/BlockReaders.h"
#include "Quorvane/assistant/NodeKeywords.h"
#include "Quorvane/assistant/ParamReadings.h"
#include "Quorvane/assistant/ValueSource.h"

namespace qv {

std::string DSLCompiler::CompilerError::errorDescription() const {
    return "Unknown node '" + unknownNode + "' \u2014 only use nodes listed in the DSL reference.";
}

DSLCompiler::Outcome<DSLCompileResult> DSLCompiler::compile(std::string_view text) {
    // The lists are members, so a compiler used again must drop the nodes of its previous text
    // first.
    nodes_.clear();
    connections_.clear();
    valueConnections_.clear();
    for (const auto& statement : dsl::splitStatements(dsl::unescapeLineFeeds(text))) {
        // splitStatements trims and drops the empty ones.
        auto done = compileStatement(statement);
        // Nodes appended before the error stay in the lists until the next compile.
        if (!done.ok()) return done.error();
    }
    // Must wait for the last statement, since a clock in one statement can drive an arp in
    // another.
    applyAutoWiring();
    return DSLCompileResult{nodes_, connections_, valueConnections_, "AI Studio"};
}

DSLCompiler::Outcome<DSLCompiler::Done> DSLCompiler::compileStatement(std::string_view statement) {
    const auto segments = dsl::splitChain(statement);
    // The node that feeds the next segment; empty at the start and after a group or block, where
    // the next segment begins a chain of its own.
    std::optional<std::size_t> previous;
    std::size_t i = 0;
    while (i < segments.size()) {
        const std::string segment = dsl::trim(segments[i]);
        // The size test keeps a lone bracket from counting as both ends, which would make the
        // length below wrap around.
        if (segment.starts_with("[") && segment.ends_with("]") && segment.size() >= 2) {
            const std::string_view inner = std::string_view(segment).substr(1, segment.size() - 2);
            for (const auto& branch : dsl::splitTopLevelCommas(inner)) {
                // Each branch starts again from the node before the group, so in -> [a, b]
                // connects in to both.
                std::optional<std::size_t> from = previous;
                for (const auto& part : dsl::splitChain(dsl::trim(branch))) {
                    auto index = compileNode(dsl::trim(part), from);
                    if (!index.ok()) return index.error();
                    from = index.value();
                }
            }
            // A group has several ends and none is chosen as the feed for what follows.
            previous.reset();
            ++i;
        } else if (segment.starts_with("split(") || segment.starts_with("split ")) {
            // The block may have been cut at its own arrows, so segments are joined back until the
            // braces balance. The prefix test is case-sensitive, and a spelling that fails it is
            // compiled as a plain node.
            const auto [block, used] = joinOpenBlock(segments, i);
            auto done = compileSplitBlock(block, previous);
            if (!done.ok()) return done.error();
            previous.reset();
            // Skips the segments the block took in; at least one, so the loop moves on.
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

// Appends the helper nodes its parameters need, then the node itself, and returns the node's index
// as the feed for the next one. For in -> transpose($CC(1)) the reader becomes node 1 and the
// transpose node 2, connected 0 to 1 and 1 to 2.
DSLCompiler::Outcome<std::size_t> DSLCompiler::compileNode(std::string_view text, std::optional<std::size_t> previous) {
    auto expression = dsl::parseNodeExpression(text);
    const auto toolType = dsl::toolTypeForKeyword(expression.name);
    // Fails before anything is appended, and reports the name in its original case.
    if (!toolType) return CompilerError{expression.name};
    auto params = dsl::compileParamsForKeyword(dsl::lowerCased(expression.name), expression.params);

    // The current end of the MIDI chain; it moves along as readers are put in between.
    std::optional<std::size_t> tail = previous;
    std::vector<std::size_t> auxiliary;
    auxiliary.reserve(params.nodes.size());
    for (auto& node : params.nodes) {
        // Read before the node is moved into the list below.
        const bool reader = node.toolType == "DataReader" || node.toolType == "Counter";
        auxiliary.push_back(nodes_.size());
        nodes_.push_back(std::move(node));
        // A value reader sits in the MIDI chain in front of the node it feeds.
        if (reader && tail) {
            connections_.push_back({*tail, auxiliary.back()});
            tail = auxiliary.back();
        }
    }
    // Taken after the helpers are in, and equal to the index the node gets when it is appended
    // further down.
    const std::size_t self = nodes_.size();
    // Local indices: auxiliary nodes by position, one past them the node itself;
    // anything beyond names no node and maps to the node itself too.
    auto mapped = [&](std::size_t local) { return local < auxiliary.size() ? auxiliary[local] : self; };
    for (const auto& c : params.connections) connections_.push_back({mapped(c.from), mapped(c.to)});
    for (const auto& v : params.valueConnections) valueConnections_.push_back({mapped(v.from), mapped(v.to), v.portID});
    nodes_.push_back({*toolType, std::move(params.config)});
    // Comes from the last reader if one was chained in, otherwise from the node passed in.
    if (tail) connections_.push_back({*tail, self});
    return self;
}

namespace {

// The parenthesised head and the braced body of a block; none when either is
// missing, or when the last "}" stands before the first "{".
struct BlockParts {
    std::string head;
    // Left untrimmed with its line breaks, as the sections are read line by line.
    std::string body;
};
std::optional<BlockParts> blockParts(std::string_view block) {
    const auto open = block.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = dsl::matchingBracketIndex(block, open);
    if (!close) return std::nullopt;
    const auto brace = block.find('{');
    // The last closing brace rather than the first, so inner braces stay part of the body.
    const auto last = block.rfind('}');
    if (brace == std::string_view::npos || last == std::string_view::npos || last < brace) return std::nullopt;
    return BlockParts{dsl::trim(block.substr(open + 1, *close - open - 1)),
                      std::string(block.substr(brace + 1, last - brace - 1))};
}

}  // namespace

// Segments go straight to the node compiler, so groups and blocks nested in a branch are not
// expanded.
DSLCompiler::Outcome<DSLCompiler::Done> DSLCompiler::compileBranch(std::string_view branch, std::size_t from) {
    std::size_t previous = from;
    for (const auto& segment : dsl::splitChain(dsl::trim(branch))) {
        const auto text = dsl::trim(segment);
        // Blank segments are tolerated here, which also makes an empty section add nothing; in a
        // plain statement they are an unknown node.
        if (text.empty()) continue;
        auto index = compileNode(text, previous);
        if (!index.ok()) return index.error();
        previous = index.value();
    }
    return Done{};
}

// Adds one node and, if a feed is given, the connection from it. Returns the index, as a reference
// could dangle once the list grows.
std::size_t DSLCompiler::appendNode(std::string toolType, ConfigDictionary config, std::optional<std::size_t> from) {
    nodes_.push_back({std::move(toolType), std::move(config)});
    const std::size_t index = nodes_.size() - 1;
    if (from) connections_.push_back({*from, index});
    return index;
}

// Puts two Split nodes in series, low then high, and hangs one ChannelFilter per section off the
// second. Each filter lets a branch pick the channel its split writes to.
DSLCompiler::Outcome<DSLCompiler::Done> DSLCompiler::compileSplitBlock(std::string_view block,
                                                                       std::optional<std::size_t> previous) {
    const auto parts = blockParts(block);
    // A block without a usable head or body adds no nodes and is no error.
    if (!parts) return Done{};
    // An unreadable key falls back to 60, the same number C4 gives.
    const std::int64_t key = dsl::parseNoteNumber(parts->head).value_or(60);
    const auto branches = dsl::parseSections(parts->body);
    const auto channels = dsl::parseSplitSectionChannels(parts->body);
    const auto channelOf = [&](const char* label, std::int64_t fallback) {
        const auto it = channels.find(label);
        return it == channels.end() ? fallback : it->second;
    };
    // Without a ch parameter the halves use channels 0 and 1, so they still differ.
    const std::int64_t low = channelOf("low", 0);
    const std::int64_t high = channelOf("high", 1);
    const auto lowSplit = appendNode("Split", {{"splitKey", key}, {"isHigh", false}, {"outputChannel", low}}, previous);
    const auto highSplit =
        appendNode("Split", {{"splitKey", key}, {"isHigh", true}, {"outputChannel", high}}, lowSplit);
    for (const auto& [label, text] : branches) {
        // Sections labelled on or off have no channel and get the bit of channel 0.
        std::int64_t mask = 1;
        if (label == "low" || label == "high") {
            const std::int64_t channel = label == "low" ? low : high;
            // One bit per zero-based channel: ch: 3 is channel 2 and gives mask 4. From channel 16
            // up no bit exists, so the mask is 0.
            mask = channel < 16 ? std::int64_t{1} << channel : 0;
        }
        const auto filter = appendNode("ChannelFilter", {{"channelMask", mask}}, highSplit);
        auto done = compileBranch(text, filter);
        if (!done.ok()) return done;
    }
    return Done{};
}

// Builds a reader, two Logic nodes with opposite outputs and two VelocityMod gates. MIDI runs from
// the reader into both gates, while the value connections carry the comparison to the Logic nodes
// and their result to the gates.
DSLCompiler::Outcome<DSLCompiler::Done> DSLCompiler::compileGateBlock(std::string_view block,
                                                                      std::optional<std::size_t> previous) {
    const auto parts = blockParts(block);
    if (!parts) return Done{};
    const auto branches = dsl::parseSections(parts->body);
    // Labels are unique after parsing, so the first match is the one. A missing section gives an
    // empty text, which compiles to nothing.
    const auto branchText = [&](std::string_view label) {
        for (const auto& [name, text] : branches) {
            if (name == label) return text;
        }
        return std::string();
    };
    auto condition = dsl::parseCondition(parts->head);
    // Any comparator other than > is taken as less than.
    const std::string operation = condition.comparator == ">" ? "A > Threshold" : "A < Threshold";
    // Moves only the source settings out; the threshold is still read by the lambda below.
    const auto reader = appendNode("DataReader", std::move(condition.sourceConfig), previous);
    const auto logic = [&](double whenTrue, double whenFalse) {
        // No MIDI feed: a Logic node is reached through its value connection alone.
        const auto index = appendNode("Logic",
                                      {{"operation", operation},
                                       {"threshold", condition.threshold},
                                       {"trueValue", whenTrue},
                                       {"falseValue", whenFalse}},
                                      std::nullopt);
        valueConnections_.push_back({reader, index, "inputA"});
        return index;
    };
    const auto onLogic = logic(100.0, 0.0);
    // The same comparison with the outputs swapped, so when one gate gets 100 the other gets 0.
    const auto offLogic = logic(0.0, 100.0);
    const auto onGate = appendNode("VelocityMod", {}, reader);
    valueConnections_.push_back({onLogic, onGate, "scalePercent"});
    if (auto done = compileBranch(branchText("on"), onGate); !done.ok()) return done;
    // Made even without an off section, and after the on branch, so its index follows that
    // branch's nodes.
    const auto offGate = appendNode("VelocityMod", {}, reader);
    valueConnections_.push_back({offLogic, offGate, "scalePercent"});
    return compileBranch(branchText("off"), offGate);
}

// Works on the complete graph in three steps: clocks to arps and quantizers, the sync flag of
// LFOs, then disassemblers between NRPN assemblers and outputs.
void DSLCompiler::applyAutoWiring() {
    const auto has = [&](std::size_t from, std::size_t to) {
        return std::find(connections_.begin(), connections_.end(), DSLConnection{from, to}) != connections_.end();
    };
    std::vector<std::size_t> clocks;
    std::vector<std::size_t> targets;
    std::vector<std::size_t> lfos;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const auto& type = nodes_[i].toolType;
        if (type == "TimingClock") clocks.push_back(i);
        if (type == "Arp" || type == "Quantize") targets.push_back(i);
        if (type == "LFO") lfos.push_back(i);
    }
    for (const auto clock : clocks) {
        // A clock that feeds nothing is left unconnected.
        const bool sends = std::any_of(connections_.begin(), connections_.end(),
                                       [&](const DSLConnection& c) { return c.from == clock; });
        if (!sends) continue;
        for (const auto target : targets) {
            // Avoids a second connection where the text already wrote clock -> arp.
            if (!has(clock, target)) connections_.push_back({clock, target});
        }
    }
    for (const auto clock : clocks) {
        for (const auto lfo : lfos) {
            // Needs a direct connection: in clock -> arp -> lfo the LFO is not marked.
            if (has(clock, lfo)) nodes_[lfo].config["syncToMidiClock"] = true;
        }
    }
    // Fixed before the loop, which appends disassemblers that need no visit.
    const std::size_t count = nodes_.size();
    for (std::size_t assembler = 0; assembler < count; ++assembler) {
        if (nodes_[assembler].toolType != "NRPNAssembler") continue;
        // Collected first, because the loop after it changes the connections being searched.
        std::vector<std::size_t> outputs;
        for (const auto& c : connections_) {
            if (c.from == assembler && c.to < nodes_.size() && nodes_[c.to].toolType == "MidiOut")
                outputs.push_back(c.to);
        }
        for (const auto output : outputs) {
            // Appended at the end, so no existing index shifts. With assembler 1, output 2 and new
            // node 3, the connection 1 to 2 becomes 1 to 3 and 3 to 2.
            const auto disassembler = appendNode("NRPNDisassembler", {}, std::nullopt);
            std::erase(connections_, DSLConnection{assembler, output});
            connections_.push_back({assembler, disassembler});
            connections_.push_back({disassembler, output});
        }
    }
}

std::pair<std::string, std::size_t> DSLCompiler::joinOpenBlock(const std::vector<std::string>& pieces,
                                                               std::size_t start) {
    // Past the end there is no text, yet one piece is reported so that a caller advancing by it
    // makes progress.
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
    // Zero or less means the first piece is complete and is returned alone.
    long open = balance(text);
    std::size_t used = 1;
    while (open > 0 && start + used < pieces.size()) {
        // Restores the arrow that separated the pieces, so the branch can be split at it again.
        text += " -> ";
        text += pieces[start + used];
        open += balance(pieces[start + used]);
        ++used;
    }
    return {std::move(text), used};
}

}  // namespace qv
