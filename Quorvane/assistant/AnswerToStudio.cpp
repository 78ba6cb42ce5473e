#include "Quorvane/assistant/AnswerToStudio.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>

#include "Quorvane/assistant/ConfigValueJson.h"
#include "Quorvane/assistant/DSLText.h"
#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "platform/text/Graphemes.h"
#include "platform/text/RegexSearch.h"

namespace qv {
namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr std::array<Row, kToolTypeCount> kDefaultNames{{
    {"MidiIn", "MIDI In"},
    {"MidiOut", "MIDI Out"},
    {"MessageList", "Monitor"},
    {"ChordDetector", "Chord Detector"},
    {"Transpose", "Transpose"},
    {"Split", "Split"},
    {"Monophonic", "Monophonic"},
    {"KeyMapper", "Key Mapper"},
    {"MicroTuner", "Micro Tuner"},
    {"Duration", "Duration"},
    {"Chord", "Chord"},
    {"Scale", "Scale"},
    {"Arp", "Arp"},
    {"Latch", "Latch"},
    {"Strum", "Strum"},
    {"Looper", "Looper"},
    {"Playheads", "Playheads"},
    {"NoteSequencer", "Note Sequencer"},
    {"BounceArp", "Bounce Arp"},
    {"VelocityMod", "Velocity"},
    {"Curve", "Curve"},
    {"Randomizer", "Randomizer"},
    {"ChannelFilter", "Channel Filter"},
    {"ChannelRouter", "Channel Router"},
    {"Filter", "Filter"},
    {"VoiceFilter", "Voice Filter"},
    {"SysCommonFilter", "Sys Common Filter"},
    {"RealTimeFilter", "Real-Time Filter"},
    {"ClockDivider", "Clock Divider"},
    {"ControlSplit", "Control Split"},
    {"Set", "Set"},
    {"Toggle", "Toggle"},
    {"CCMap", "CC Map"},
    {"CCSequencer", "CC Sequencer"},
    {"Smooth", "Smooth"},
    {"LFO", "LFO"},
    {"Threshold", "Threshold"},
    {"EventConverter", "Event Converter"},
    {"PNMapper", "Program Mapper"},
    {"TimingClock", "Timing Clock"},
    {"MidiGenerator", "MIDI Generator"},
    {"Delay", "Delay"},
    {"Humanize", "Humanize"},
    {"Quantize", "Quantize"},
    {"RoundRobin", "Round Robin"},
    {"Duplicate", "Duplicate"},
    {"Panic", "Panic"},
    {"Keystroke", "Keystroke"},
    {"Notes", "Notes"},
    {"Keyboard", "Keyboard"},
    {"KeyboardInput", "Keyboard Input"},
    {"HID", "HID"},
    {"MPEDistributor", "MPE Distributor"},
    {"MPEMerge", "MPE Merge"},
    {"MPEZoneSetup", "MPE Zone Setup"},
    {"Script", "Script"},
    {"AUv3Host", "AUv3 Host"},
    {"Constant", "Constant"},
    {"Manipulator", "Manipulator"},
    {"Logic", "Logic"},
    {"DataReader", "Data Reader"},
    {"Counter", "MIDIEventCounter"},
    {"NRPNAssembler", "NRPN Assembler"},
    {"NRPNDisassembler", "NRPN Disassembler"},
    {"RPNAssembler", "RPN Assembler"},
    {"RPNDisassembler", "RPN Disassembler"},
}};

// Saved configuration keys that older files wrote under another name; a
// compiled legacy key stands for the current one, which must then give way.
struct LegacyKey {
    ToolType type;
    std::string_view current;
    std::string_view legacy;
};
constexpr std::array<LegacyKey, 10> kLegacyKeys{{
    {ToolType::filter, "channelFilter", "valChannel"},
    {ToolType::filter, "voiceMessageMask", "valVoiceMessages"},
    {ToolType::filter, "systemCommonMask", "valSystemCommon"},
    {ToolType::filter, "allowSysEx", "valSystemExclusive"},
    {ToolType::filter, "realTimeMask", "valRealTime"},
    {ToolType::voiceFilter, "channel", "valChannel"},
    {ToolType::voiceFilter, "voiceMessageMask", "valVoiceMessages"},
    {ToolType::voiceFilter, "allowSysEx", "valSystemExclusive"},
    {ToolType::realTimeFilter, "realTimeMask", "valRealTime"},
    {ToolType::sysCommonFilter, "systemCommonMask", "valSystemCommon"},
}};

// Lays configurations over each kind's default export, so a tool whose import
// needs every key takes a partial configuration. Default exports are made once
// per kind and build.
class ConfigComposer {
public:
    std::optional<ConfigData> compose(ToolType type, const ConfigDictionary& config) {
        if (config.empty()) return std::nullopt;
        json::Json object = defaults(type);
        for (const auto& legacy : kLegacyKeys) {
            if (legacy.type == type && config.contains(legacy.legacy) && !config.contains(legacy.current)) {
                object.erase(std::string(legacy.current));
            }
        }
        for (const auto& [key, value] : config) object[key] = toJson(value);
        auto encoded = encodeConfigJson(object);
        if (!encoded.ok()) return std::nullopt;  // cannot be serialised: dropped
        return std::move(encoded).value();
    }

private:
    const json::Json& defaults(ToolType type) {
        auto it = cache_.find(type);
        if (it != cache_.end()) return it->second;
        json::Json object = json::Json::object();
        if (auto processor = factory_.makeProcessor(type)) {
            if (auto data = processor->exportConfig()) {
                if (auto decoded = decodeConfigJson(*data); decoded.ok()) object = std::move(decoded).value();
            }
        }
        return cache_.emplace(type, std::move(object)).first->second;
    }

    DefaultProcessorFactory factory_;
    std::map<ToolType, json::Json> cache_;
};

Error invalidToolType(std::string_view raw, std::size_t index) {
    return Error{"Unknown tool type '" + std::string(raw) + "' at node " + std::to_string(index),
                 static_cast<int>(AnswerErrorCode::invalidToolType)};
}

Error invalidConnection(std::int64_t from, std::int64_t to) {
    return Error{"Invalid connection [" + std::to_string(from) + " \u2192 " + std::to_string(to) + "]",
                 static_cast<int>(AnswerErrorCode::invalidConnection)};
}

struct PlannedNode {
    ToolType type;
    const ConfigDictionary* config;
};

ModularDocument buildDocument(std::string_view name, const std::vector<std::string>& rawTypes,
                              const std::vector<PlannedNode>& planned, const std::vector<DSLConnection>& connections,
                              const std::vector<DSLValueConnection>& valueConnections) {
    std::vector<UUID> ids;
    ids.reserve(planned.size());
    for (std::size_t i = 0; i < planned.size(); ++i) ids.push_back(UUID::random());
    ModularDocument::ModularSnapshot studio;
    studio.id = UUID::random();
    studio.name = std::string(name);
    studio.canvasPanX = 0.0;
    studio.canvasPanY = 0.0;
    studio.canvasZoom = 1.0;
    const auto positions = layoutPositions(rawTypes, connections, valueConnections);
    ConfigComposer composer;
    for (std::size_t i = 0; i < planned.size(); ++i) {
        ModularDocument::NodeSnapshot node;
        node.id = ids[i];
        node.toolType = rawTypes[i];
        node.name = std::string(defaultNodeName(planned[i].type));
        node.isEnabled = true;
        node.positionX = positions[i].x;
        node.positionY = positions[i].y;
        const auto size = defaultNodeSize(planned[i].type);
        node.sizeWidth = size.width;
        node.sizeHeight = size.height;
        if (planned[i].config) node.configData = composer.compose(planned[i].type, *planned[i].config);
        studio.nodes.push_back(std::move(node));
    }
    auto valid = [&](std::size_t from, std::size_t to) {
        return from < planned.size() && to < planned.size() && from != to;
    };
    for (const auto& c : connections) {
        if (valid(c.from, c.to)) studio.connections.push_back({UUID::random(), ids[c.from], ids[c.to]});
    }
    for (const auto& v : valueConnections) {
        if (valid(v.from, v.to)) studio.valueConnections.push_back({UUID::random(), ids[v.from], ids[v.to], v.portID});
    }
    ModularDocument document;
    document.currentModularID = studio.id;
    document.modulars.push_back(std::move(studio));
    return document;
}

bool isValueProducer(std::string_view raw) {
    return raw == "Constant" || raw == "Manipulator" || raw == "Logic";
}

// Lines at line-feed characters (a CR LF is one character, no line feed).
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (const auto c : text::graphemeClusters(text)) {
        if (c != "\n") continue;
        const auto at = static_cast<std::size_t>(c.data() - text.data());
        out.push_back(std::string(text.substr(start, at - start)));
        start = at + 1;
    }
    out.push_back(std::string(text.substr(start)));
    return out;
}

// A search that ran past its step limit breaks no rule: the check only
// advises, and the text is compiled whatever it says.
bool finds(std::string_view pattern, std::string_view line) {
    return text::regexFindsMatch(pattern, line).value_or(false);
}

bool contains(std::string_view line, std::string_view needle) {
    return line.find(needle) != std::string_view::npos;
}

}  // namespace

ConfigValue JSONValue::anyValue() const {
    struct Visitor {
        ConfigValue operator()(std::int64_t i) const { return i; }
        ConfigValue operator()(double d) const { return d; }
        ConfigValue operator()(const std::string& s) const { return s; }
        ConfigValue operator()(bool b) const { return b; }
        ConfigValue operator()(const Array& array) const {
            ConfigList list;
            list.reserve(array.size());
            for (const auto& item : array) list.push_back(item.anyValue());
            return list;
        }
        ConfigValue operator()(std::monostate) const { return {}; }
    };
    return std::visit(Visitor{}, value);
}

std::string_view defaultNodeName(ToolType type) {
    const auto raw = rawValue(type);
    for (const auto& [id, name] : kDefaultNames) {
        if (id == raw) return name;
    }
    return raw;
}

std::optional<std::string> validateDSL(std::string_view text) {
    for (const auto& rawLine : lines(dsl::unescapeLineFeeds(text))) {
        const std::string line = dsl::trim(rawLine);
        if (line.empty()) continue;
        if (finds(R"((?:^|->)\s*cc\s*\()", line) && !contains(line, "generator"))
            return "cc() is only valid inside a generator { } block, not as a chain node.";
        if (finds(R"((?:^|->)\s*noteOn\s*\()", line) && !contains(line, "generator"))
            return "noteOn() is only valid inside a generator { } block.";
        if (finds(R"(out\s*(?:\([^)]*\))?\s*->\s*out)", line))
            return "Never chain out -> out. Each branch ends with exactly one out.";
        if (finds(R"(in\s*(?:\([^)]*\))?\s*->\s*(generator|clock)\b)", line))
            return "generator and clock are source nodes. Never connect in -> to them. They start their own chain.";
        if (finds(R"(generator\s*\([^)]*\)\s*->)", line) && !contains(line, "{"))
            return "generator must use block syntax: generator(...) { cc(N, random(0,127)) } -> out";
        if (contains(line, "$random"))
            return "Use random(LO,HI) not $random(LO,HI). The $ prefix is only for value sources like $CC(1).";
        if (finds(R"(channelRouter\([^)]*->\s*[A-Za-z])", line))
            return "channelRouter destinations must be channel numbers (1-16), not hardware names. Use separate out "
                   "nodes for different synths.";
    }
    return std::nullopt;
}

std::vector<CanvasPoint> layoutPositions(const std::vector<std::string>& toolTypes,
                                         const std::vector<DSLConnection>& connections,
                                         const std::vector<DSLValueConnection>& valueConnections) {
    const std::size_t count = toolTypes.size();
    std::vector<bool> marked(count);
    for (std::size_t i = 0; i < count; ++i) marked[i] = isValueProducer(toolTypes[i]);
    std::vector<std::size_t> depth(count, 0);
    std::vector<std::size_t> inDegree(count, 0);
    std::vector<std::vector<std::size_t>> successors(count);
    for (const auto& c : connections) {
        if (c.from >= count || c.to >= count) continue;
        successors[c.from].push_back(c.to);
        ++inDegree[c.to];
    }
    std::vector<std::size_t> queue;
    for (std::size_t i = 0; i < count; ++i) {
        if (!marked[i] && inDegree[i] == 0) queue.push_back(i);
    }
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::size_t taken = queue[q];
        for (const std::size_t next : successors[taken]) {
            depth[next] = std::max(depth[next], depth[taken] + 1);
            if (--inDegree[next] == 0) queue.push_back(next);
        }
    }

    std::vector<CanvasPoint> positions(count);
    std::map<std::size_t, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < count; ++i) {
        if (!marked[i]) groups[depth[i]].push_back(i);
    }
    for (const auto& [d, group] : groups) {
        const std::size_t row = d / 4;
        const std::size_t step = d % 4;
        const std::size_t column = row % 2 == 0 ? step : 3 - step;
        const double k = static_cast<double>(group.size());
        for (std::size_t j = 0; j < group.size(); ++j) {
            positions[group[j]] = {
                static_cast<double>(column) * 260.0,
                static_cast<double>(row) * 300.0 - (k - 1.0) * 90.0 + static_cast<double>(j) * 180.0};
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!marked[i]) continue;
        const auto feed = std::find_if(valueConnections.begin(), valueConnections.end(),
                                       [&](const DSLValueConnection& v) { return v.from == i; });
        if (feed != valueConnections.end() && feed->to < count) {
            positions[i] = {positions[feed->to].x, positions[feed->to].y + 200.0};
        } else {
            positions[i] = {0.0, static_cast<double>(i) * 180.0 + 250.0};
        }
    }
    return positions;
}

Result<ModularDocument> documentFromCompiled(const DSLCompileResult& result, std::string_view name) {
    std::vector<std::string> rawTypes;
    std::vector<PlannedNode> planned;
    for (std::size_t i = 0; i < result.nodes.size(); ++i) {
        const auto& node = result.nodes[i];
        const auto type = toolTypeFromRawValue(node.toolType);
        if (!type) return invalidToolType(node.toolType, i);
        rawTypes.push_back(node.toolType);
        planned.push_back({*type, &node.config});
    }
    return buildDocument(name, rawTypes, planned, result.connections, result.valueConnections);
}

Result<ModularDocument> documentFromNodes(const AIModular& answer) {
    static const std::vector<AIModular::Node> kNoNodes;
    const auto& nodes = answer.nodes ? *answer.nodes : kNoNodes;
    std::vector<std::string> rawTypes;
    std::vector<ToolType> types;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto type = toolTypeFromRawValue(nodes[i].toolType);
        if (!type) return invalidToolType(nodes[i].toolType, i);
        rawTypes.push_back(nodes[i].toolType);
        types.push_back(*type);
    }
    const auto count = static_cast<std::int64_t>(nodes.size());
    auto bad = [&](std::int64_t from, std::int64_t to) {
        return from < 0 || to < 0 || from >= count || to >= count || from == to;
    };
    std::vector<DSLConnection> connections;
    std::vector<DSLValueConnection> valueConnections;
    if (answer.connections) {
        for (const auto& c : *answer.connections) {
            if (bad(c.from, c.to)) return invalidConnection(c.from, c.to);
            connections.push_back({static_cast<std::size_t>(c.from), static_cast<std::size_t>(c.to)});
        }
    }
    if (answer.valueConnections) {
        for (const auto& v : *answer.valueConnections) {
            if (bad(v.from, v.to)) return invalidConnection(v.from, v.to);
            valueConnections.push_back({static_cast<std::size_t>(v.from), static_cast<std::size_t>(v.to), v.portID});
        }
    }
    std::vector<ConfigDictionary> configs(nodes.size());
    std::vector<PlannedNode> planned;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Program text and keys typed into other programs never come from
        // the back end: these kinds arrive unconfigured, as graph text gives them.
        const bool unconfigured = types[i] == ToolType::script || types[i] == ToolType::keystroke;
        if (nodes[i].config && !unconfigured) {
            for (const auto& [key, value] : *nodes[i].config) configs[i][key] = value.anyValue();
        }
        planned.push_back({types[i], &configs[i]});
    }
    return buildDocument(answer.name ? *answer.name : "AI Studio", rawTypes, planned, connections, valueConnections);
}

std::string changeSummary(const AIModular& answer, const Modular* current,
                          const std::optional<std::vector<std::string>>& compiledKinds) {
    std::vector<std::string> kinds;
    if (compiledKinds) {
        kinds = *compiledKinds;
    } else if (answer.nodes) {
        for (const auto& node : *answer.nodes) kinds.push_back(node.toolType);
    }
    auto join = [](const std::vector<std::string>& parts, std::string_view separator) {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out += separator;
            out += parts[i];
        }
        return out;
    };
    const ModularGraphSnapshot snapshot = current ? graphSnapshot(*current) : ModularGraphSnapshot();
    if (snapshot.nodes().empty()) return "Create modular: " + join(kinds, " \u2192 ");

    std::vector<std::string> old;
    for (const auto& node : snapshot.nodes()) old.emplace_back(rawValue(node.toolType));
    std::vector<std::string> changes;
    auto removeFirst = [](std::vector<std::string>& list, const std::string& kind) {
        const auto it = std::find(list.begin(), list.end(), kind);
        if (it == list.end()) return false;
        list.erase(it);
        return true;
    };
    auto remaining = old;
    for (const auto& kind : kinds) {
        if (!removeFirst(remaining, kind)) changes.push_back("Add " + kind);
    }
    remaining = kinds;
    for (const auto& kind : old) {
        if (!removeFirst(remaining, kind)) changes.push_back("Remove " + kind);
    }
    const std::size_t oldCount = snapshot.connections().size();
    const std::size_t newCount = answer.connections ? answer.connections->size() : 0;
    if (oldCount != newCount) {
        changes.push_back("Rewire connections (" + std::to_string(oldCount) + " \u2192 " + std::to_string(newCount) +
                          ")");
    }
    if (changes.empty()) changes.emplace_back("Update tool configurations");
    return join(changes, ", ");
}

}  // namespace qv
