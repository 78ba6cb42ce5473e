/*
 * Writes a graph snapshot as text, one line per chain of nodes joined by arrows. serialize builds
 * successor lists from the connections, starts a chain at each node nothing leads into, and then
 * writes the nodes no chain reached. chainText walks the successors and calls itself at forks;
 * nodeText adds a custom name to what toolForm makes of the node's type and its JSON config.
 * successors_ and visited_ carry the state between serialize and chainText and are reset at the
 * start of each run, so one object must not serialize on two threads at once.
 */
#include "Quorvane/assistant/ModularDSLSerializer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "Quorvane/assistant/AnswerToStudio.h"
#include "Quorvane/assistant/DSLText.h"
#include "Quorvane/assistant/ParamReadings.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

// Converts recursively, so nested arrays and objects keep their shape. Null, and any kind not
// tested here, becomes an empty ConfigValue.
ConfigValue fromJson(const json::Json& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // An unsigned number stays an integer up to the signed 64-bit maximum. From
        // 9223372036854775808 on it becomes a double, which may lose its last digits but not its
        // size.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return static_cast<double>(u);
    }
    if (value.is_number_float()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        ConfigList list;
        for (const auto& item : value) list.push_back(fromJson(item));
        return list;
    }
    if (value.is_object()) {
        ConfigDictionary dict;
        for (const auto& [key, item] : value.items()) dict[key] = fromJson(item);
        return dict;
    }
    return {};
}

// The pointer refers into `config` and must not outlive it. A key stored with a null value is
// still found; the readers below then give their fallback because no kind matches.
const ConfigValue* find(const ConfigDictionary& config, std::string_view key) {
    const auto it = config.find(key);
    return it == config.end() ? nullptr : &it->second;
}

// Channel numbers are written one-based; a stored extreme saturates.
std::int64_t plusOne(std::int64_t value) {
    // The comparison has to come before the addition, since adding one to the maximum is signed
    // overflow.
    return value == std::numeric_limits<std::int64_t>::max() ? value : value + 1;
}

std::string decimalText(double value) {
    std::array<char, 64> buffer{};
    // Without a precision to_chars writes the shortest digits that read back as the same double,
    // and it ignores the locale. 64 bytes are more than that form needs.
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (ec != std::errc()) return "0.0";
    std::string text(buffer.data(), end);
    // Whole values come out without a point, so 1 becomes "1" and then "1.0". A form with an
    // exponent, such as "1e+30", is left alone.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string nameAt(std::span<const std::string_view> names, std::int64_t index, std::string_view fallback) {
    // Indices come from stored config and may lie outside the table. The negative test comes
    // before the cast, so the cast only sees values it can represent.
    if (index < 0 || static_cast<std::uint64_t>(index) >= names.size()) return std::string(fallback);
    return std::string(names[static_cast<std::size_t>(index)]);
}

// The position is the number of semitones above C, as noteName and the scale form use it.
constexpr std::array<std::string_view, 12> kNoteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// The position is the stored "preset" number, so inserting or reordering entries would give
// existing graphs other chord names.
constexpr std::array<std::string_view, 45> kChordNames{
    "Major", "Minor",    "Dim",   "Aug",    "Sus2",  "Sus4",   "Maj7",    "Dom7",  "Min7", "MinMaj7", "Dim7",   "m7b5",
    "Aug7",  "AugMaj7",  "7b5",   "6",      "m6",    "6/9",    "m6/9",    "9",     "Maj9", "m9",      "mMaj9",  "add9",
    "madd9", "11",       "m11",   "13",     "m13",   "Maj13",  "7b9",     "7#9",   "7#11", "9#11",    "7b9b13", "7sus4",
    "7sus2", "Maj7sus4", "9sus4", "13sus4", "Power", "Octave", "5th+Oct", "madd4", "sus24"};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Separators go between parts only. An empty part still gets its separators, so callers
        // leave empty parts out beforehand.
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string sequencerDivision(std::int64_t division) {
    // Indexed by a stored position, unlike the tick counts that divisionName takes. The
    // sequencers' default of 2 selects "1/16", which is also the fallback.
    static constexpr std::array<std::string_view, 4> kNames{"1/4", "1/8", "1/16", "1/32"};
    return nameAt(kNames, division, "1/16");
}

}  // namespace

ModularDSLSerializer::ModularDSLSerializer(ModularGraphSnapshot graph) : graph_(std::move(graph)) {}

ConfigDictionary ModularDSLSerializer::decodeConfig(const std::optional<std::vector<std::uint8_t>>& data) {
    // Missing data, text that does not parse and JSON other than an object all give an empty
    // dictionary, so every later reading uses its fallback and the node is still written.
    if (!data) return {};
    // Views the bytes in place; `data` has to stay alive during the parse.
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!parsed.ok() || !parsed.value().is_object()) return {};
    const auto value = fromJson(parsed.value());
    return value.asDictionary() ? *value.asDictionary() : ConfigDictionary{};
}

// Accepts whichever kind the config holds. A string must be an integer as a whole: "12" gives 12,
// while "1.5" or "12 " gives the fallback. Lists, dictionaries and null give the fallback as well.
std::int64_t ModularDSLSerializer::intValue(const ConfigDictionary& config, std::string_view key,
                                            std::int64_t fallback) {
    const auto* value = find(config, key);
    if (!value) return fallback;
    if (const auto* b = value->asBool()) return *b ? 1 : 0;
    if (const auto* i = value->asInt()) return *i;
    if (const auto* d = value->asDouble()) return dsl::integerPart(*d).value_or(fallback);
    if (const auto* s = value->asString()) return dsl::readInteger(*s).value_or(fallback);
    return fallback;
}

bool ModularDSLSerializer::boolValue(const ConfigDictionary& config, std::string_view key, bool fallback) {
    const auto* value = find(config, key);
    if (!value) return fallback;
    if (const auto* b = value->asBool()) return *b;
    if (const auto* i = value->asInt()) return *i != 0;
    if (const auto* d = value->asDouble()) return *d != 0.0;
    // Once the value is a string the fallback no longer counts: "true", "yes" and "1" in any
    // letter case are true and every other text is false.
    if (const auto* s = value->asString()) {
        const auto lowered = dsl::lowerCased(*s);
        return lowered == "true" || lowered == "yes" || lowered == "1";
    }
    return fallback;
}

double ModularDSLSerializer::decimalValue(const ConfigDictionary& config, std::string_view key, double fallback) {
    const auto* value = find(config, key);
    if (!value) return fallback;
    if (const auto* b = value->asBool()) return *b ? 1.0 : 0.0;
    // Integers beyond 2^53 in size may be rounded, since a double cannot hold each of them.
    if (const auto* i = value->asInt()) return static_cast<double>(*i);
    if (const auto* d = value->asDouble()) return *d;
    if (const auto* s = value->asString()) return dsl::readNumber(*s).value_or(fallback);
    return fallback;
}

std::string ModularDSLSerializer::divisionName(std::int64_t ticks) {
    // The named values fit 24 ticks to a quarter: an eighth is 12, its triplet 12 * 2 / 3 = 8 and
    // its dotted form 12 * 3 / 2 = 18. The value 12 has no case of its own and reaches "1/8"
    // through the default, as does any tick count not listed.
    switch (ticks) {
        case 3:
            return "1/32";
        case 6:
            return "1/16";
        case 8:
            return "trip_1/8";
        case 18:
            return "dot_1/8";
        case 24:
            return "1/4";
        default:
            return "1/8";
    }
}

std::string ModularDSLSerializer::noteName(std::int64_t note) {
    // Clamping keeps the table index within 0 to 11. Note 60 gives 60 / 12 = 5 and remainder 0,
    // hence "C4"; the limits 0 and 127 give "C-1" and "G9".
    const std::int64_t n = std::clamp<std::int64_t>(note, 0, 127);
    const std::int64_t octave = n / 12;
    return std::string(kNoteNames[static_cast<std::size_t>(n - 12 * octave)]) + std::to_string(octave - 1);
}

// An id without a node is not excluded. Connections to such an id stay in the lists, and chainText
// ends the chain when it meets it.
bool ModularDSLSerializer::excluded(const UUID& id) const {
    const auto* node = graph_.node(id);
    return node && (node->toolType == ToolType::manipulator || node->toolType == ToolType::logic);
}

std::string ModularDSLSerializer::serialize() {
    // Both are members left over from an earlier run; without clearing, visited nodes would be
    // missing from a second result.
    successors_.clear();
    visited_.clear();
    std::unordered_map<UUID, std::size_t> inDegree;
    for (const auto& c : graph_.connections()) {
        // A connection touching an excluded node counts neither as a successor nor towards the
        // in-degree. A node fed only by excluded nodes therefore has in-degree 0 and starts a line
        // of its own.
        if (excluded(c.sourceNodeID) || excluded(c.targetNodeID)) continue;
        // Successors keep the order of the connections, and that order decides the order of the
        // branches in the text. Two connections between the same nodes are listed twice.
        successors_[c.sourceNodeID].push_back(c.targetNodeID);
        ++inDegree[c.targetNodeID];
    }
    std::vector<std::string> lines;
    for (const auto& node : graph_.nodes()) {
        // Chains start where nothing leads in. Looking up a node without an entry in inDegree
        // creates one with the value 0, which is the right count.
        if (excluded(node.id) || inDegree[node.id] != 0 || visited_.contains(node.id)) continue;
        auto line = chainText(node.id);
        if (!line.empty()) lines.push_back(std::move(line));
    }
    // Nodes still unvisited, such as those on a cycle no starting node leads into, are written one
    // per line and without arrows. For a cycle of A and B that means two lines. This pass must
    // come second, or it would claim nodes that belong in a chain.
    for (const auto& node : graph_.nodes()) {
        if (excluded(node.id) || visited_.contains(node.id)) continue;
        visited_.insert(node.id);
        lines.push_back(nodeText(node));
    }
    return joined(lines, "\n");
}

// Follows a straight run in the loop and recurses only at a fork. The result is empty when `start`
// is already written or has no node. serialize must have filled successors_ first.
std::string ModularDSLSerializer::chainText(const UUID& start) {
    std::vector<std::string> parts;
    UUID current = start;
    // Each node is written once. If A and B both lead to C, the first line is "A -> C" and the
    // second just "B", because C is already visited by then. The same test ends the walk on a
    // cycle.
    while (!visited_.contains(current)) {
        visited_.insert(current);
        const auto* node = graph_.node(current);
        // The id is already marked visited, but nothing is written for it; what was collected so
        // far is still returned.
        if (!node) break;
        parts.push_back(nodeText(*node));
        const auto it = successors_.find(current);
        if (it == successors_.end() || it->second.empty()) break;
        if (it->second.size() == 1) {
            current = it->second.front();
            continue;
        }
        std::vector<std::string> branches;
        const auto forks = it->second;  // chainText below may grow the map
        for (const auto& next : forks) {
            // An earlier branch may have written this successor already. If A leads to B and C,
            // and B leads to C, the first branch is "B -> C" and C is skipped here.
            if (visited_.contains(next)) continue;
            auto text = chainText(next);
            if (!text.empty()) branches.push_back(std::move(text));
        }
        // Brackets are written only for two or more branches. A single one continues the chain, so
        // the example with A, B and C reads "A -> B -> C", and a doubled connection from A to B
        // reads "A -> B".
        if (branches.size() == 1) parts.push_back(std::move(branches.front()));
        if (branches.size() >= 2) parts.push_back("[" + joined(branches, ", ") + "]");
        // The recursive calls have written all that follows the fork. A node where branches meet
        // again appears inside the first branch that reaches it.
        break;
    }
    return joined(parts, " -> ");
}

std::string ModularDSLSerializer::nodeText(const ModularGraphNodeSnapshot& node) const {
    std::string form = toolForm(node);
    // A name that is empty or equals the type's default adds nothing, so the bare form is enough.
    if (node.name.empty() || node.name == defaultNodeName(node.toolType)) return form;
    std::string escaped;
    for (char c : node.name) {
        // The name is written between quotes, so a quote or backslash inside it gets a backslash
        // in front: a"b becomes a\"b.
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    // A form that already has parameters is reopened by removing its last bracket: "delay(100)"
    // with the name Echo becomes delay(100, name:"Echo"). This needs every form with parameters to
    // end in ")"; a bare keyword gets brackets of its own below.
    if (form.ends_with(")")) {
        form.pop_back();
        return form + ", name:\"" + escaped + "\")";
    }
    return form + "(name:\"" + escaped + "\")";
}

std::string ModularDSLSerializer::valueSourceText(const UUID& node, std::string_view port) const {
    const auto* wire = graph_.valueConnection(node, port);
    // An empty result tells the caller that no usable value source is wired, and it then writes
    // the stored number.
    if (!wire) return {};
    const auto* source = graph_.node(wire->sourceNodeID);
    if (!source) return {};
    // The config read here belongs to the source node, not to the node whose port is wired.
    const auto config = decodeConfig(source->configData);
    if (source->toolType == ToolType::dataReader) return dataReaderExpression(config);
    if (source->toolType == ToolType::counter) return counterExpression(config);
    // Sources other than a data reader or a counter have no expression of their own.
    return "$live";
}

std::string ModularDSLSerializer::dataReaderExpression(const ConfigDictionary& config) {
    // Filter 1 tells note from velocity by "field", and filter 4 adds the controller number. With
    // an empty config the filter is 0, which gives "$live".
    switch (intValue(config, "filter", 0)) {
        case 1:
            return intValue(config, "field", 0) == 0 ? "$note" : "$vel";
        case 3:
            return "$aftertouch";
        case 4:
            return "$CC(" + std::to_string(intValue(config, "specificCC", 1)) + ")";
        default:
            return "$live";
    }
}

std::string ModularDSLSerializer::counterExpression(const ConfigDictionary& config) {
    // Going through decimalValue also accepts bounds stored as text such as "2.0", which intValue
    // would refuse. When no integer part can be had, 0 and 127 stand in, the same numbers as for
    // missing keys.
    const auto low = dsl::integerPart(decimalValue(config, "minValue", 0.0)).value_or(0);
    const auto high = dsl::integerPart(decimalValue(config, "maxValue", 127.0)).value_or(127);
    return "$counter(" + std::to_string(low) + "," + std::to_string(high) + ")";
}

// Each case writes a keyword and its settings; some settings are left out while they equal their
// default. In those places the fallback given to the reader and the number compared with it must
// stay the same, or a node without config would be written as if it had been changed. A form with
// parameters must end in ")", which nodeText depends on.
std::string ModularDSLSerializer::toolForm(const ModularGraphNodeSnapshot& node) const {
    const auto c = decodeConfig(node.configData);
    const auto num = [&](std::string_view key, std::int64_t fallback) {
        return std::to_string(intValue(c, key, fallback));
    };
    // Stored channel numbers count from zero, so a stored 0 is written as 1. The fallback is
    // zero-based too.
    const auto channel = [&](std::string_view key, std::int64_t fallback) {
        return std::to_string(plusOne(intValue(c, key, fallback)));
    };
    switch (node.toolType) {
        case ToolType::midiIn:
            return "in";
        case ToolType::midiOut: {
            std::vector<std::string> parts;
            // The presence of the key alone decides; its value is neither read nor written.
            if (c.contains("selectedVirtualOutputID")) parts.emplace_back("virtualOutput:true");
            if (boolValue(c, "noteOffVelocity", false)) parts.emplace_back("noteOffVel:true");
            return parts.empty() ? "out" : "out(" + joined(parts, ", ") + ")";
        }
        case ToolType::messageList:
            return "msglist";
        case ToolType::chordDetector:
            return "chorddetect";
        case ToolType::transpose: {
            // A wired source takes precedence over the stored semitone number, which is then not
            // written.
            if (const auto source = valueSourceText(node.id, "semitones"); !source.empty())
                return "transpose(" + source + ", range:-24..24)";
            const auto n = intValue(c, "semitones", 0);
            // to_string brings its own minus, so only the plus is added: "+7", "-5" and plain "0".
            return "transpose(" + std::string(n >= 1 ? "+" : "") + std::to_string(n) + ")";
        }
        case ToolType::split:
            // An empty config gives "split(C4, high, ch:1)": key 60 is C4 and the zero-based
            // channel 0 is written as 1.
            return "split(" + noteName(intValue(c, "splitKey", 60)) + ", " +
                   (boolValue(c, "isHigh", true) ? "high" : "low") + ", ch:" + channel("outputChannel", 0) + ")";
        case ToolType::monophonic: {
            static constexpr std::array<std::string_view, 3> kModes{"last", "lowest", "highest"};
            return "mono(" + nameAt(kModes, intValue(c, "mode", 0), "last") + ")";
        }
        case ToolType::durationTool:
            return "duration(" + num("durationMs", 250) + ")";
        case ToolType::chord:
            return "chord(" + nameAt(kChordNames, intValue(c, "preset", 0), "Major") + ")";
        case ToolType::scale: {
            static constexpr std::array<std::string_view, 9> kScales{"major",      "minor",      "harmonic_minor",
                                                                     "pent_major", "pent_minor", "blues",
                                                                     "chromatic",  "whole_tone", "diminished"};
            // Root keys of 12 and above wrap into the octave, so 14 gives 2, "D". The remainder of
            // a negative number is negative or zero in C++, and nameAt turns a negative one into
            // "C".
            const auto rest = intValue(c, "rootKey", 0) % 12;
            return "scale(" + nameAt(kNoteNames, rest, "C") + ", " +
                   nameAt(kScales, intValue(c, "scaleType", 0), "major") + ")";
        }
        case ToolType::arp: {
            static constexpr std::array<std::string_view, 6> kPatterns{"up",     "down",   "updown",
                                                                       "downup", "random", "asplayed"};
            // The default of 12 ticks falls under divisionName's default case, so an empty config
            // gives "arp(up, 1/8)".
            return "arp(" + nameAt(kPatterns, intValue(c, "pattern", 0), "up") + ", " +
                   divisionName(intValue(c, "ticksPerStep", 12)) + ")";
        }
        case ToolType::latch:
            return boolValue(c, "exclusiveMode", false) ? "latch(exclusive:true)" : "latch";
        case ToolType::strum:
            // Only 0 means "up"; every other stored direction is written as "down".
            return std::string("strum(") + (intValue(c, "direction", 0) == 0 ? "up" : "down") + ", " +
                   num("spreadMs", 30) + "ms)";
        case ToolType::noteSequencer:
            return "noteseq(ch:" + channel("channel", 0) + ", " + sequencerDivision(intValue(c, "division", 2)) + ")";
        case ToolType::velocityModifier: {
            // With a wired scale the form returns early and holds the scale expression alone.
            if (const auto source = valueSourceText(node.id, "scalePercent"); !source.empty())
                return "velocityMod(scale:" + source + ")";
            // Collects only the settings that differ from 100, 0, 0 and 127. A scale of 80 with a
            // minimum of 10 gives "velocityMod(scale:80, min:10)", and no difference gives the
            // bare keyword.
            std::vector<std::string> parts;
            if (const auto v = intValue(c, "scalePercent", 100); v != 100)
                parts.push_back("scale:" + std::to_string(v));
            if (const auto v = intValue(c, "shiftValue", 0); v != 0) parts.push_back("shift:" + std::to_string(v));
            if (const auto v = intValue(c, "minValue", 0); v != 0) parts.push_back("min:" + std::to_string(v));
            if (const auto v = intValue(c, "maxValue", 127); v != 127) parts.push_back("max:" + std::to_string(v));
            return parts.empty() ? "velocityMod" : "velocityMod(" + joined(parts, ", ") + ")";
        }
        case ToolType::curveTransformer: {
            static constexpr std::array<std::string_view, 5> kCurves{"linear", "log", "exp", "scurve", "reverse"};
            return "curve(" + nameAt(kCurves, intValue(c, "curveType", 0), "linear") + ", " +
                   decimalText(decimalValue(c, "intensity", 0.5)) + ")";
        }
        case ToolType::channelFilter: {
            // Every channel is listed, also when all sixteen are set: the bare
            // keyword reads back as a filter that passes no channel.
            const auto mask = intValue(c, "channelMask", 65535);
            std::vector<std::string> channels;
            // Bit 0 stands for channel 1, so a mask of 5, with bits 0 and 2 set, gives "1,3". Bits
            // from 16 up are ignored.
            for (int bit = 0; bit < 16; ++bit) {
                if ((mask >> bit) & 1) channels.push_back(std::to_string(bit + 1));
            }
            return "channelFilter(" + joined(channels, ",") + ")";
        }
        case ToolType::channelRouter:
            return "channelRouter";
        case ToolType::filter: {
            // "valVoiceMessages" is consulted only when "voiceMessageMask" is missing or cannot be
            // read as an integer. If neither helps, 63 applies.
            const auto mask = intValue(c, "voiceMessageMask", intValue(c, "valVoiceMessages", 63));
            // 63 has all six bits set, one for each kind in the table below, so nothing is
            // restricted and the bare keyword is enough.
            if (mask == 63) return "filter";
            static constexpr std::array<std::string_view, 6> kKinds{"notes",   "polyAT",   "cc",
                                                                    "program", "pressure", "pitchWheel"};
            std::vector<std::string> names;
            for (std::size_t bit = 0; bit < kKinds.size(); ++bit) {
                // The table order is the bit order: a mask of 5 gives "filter(allow:notes,cc)".
                // With no kind set the list after "allow:" is empty.
                if ((mask >> bit) & 1) names.emplace_back(kKinds[bit]);
            }
            return "filter(allow:" + joined(names, ",") + ")";
        }
        case ToolType::ccMap: {
            // The arrow has no spaces around it, unlike the " -> " that joins nodes. The bracket
            // stays open until the optional scale is added, as in "ccmap(1->7, scale:50)".
            std::string form = "ccmap(" + num("sourceCC", 1) + "->" + num("destCC", 1);
            if (const auto v = intValue(c, "scalePercent", 100); v != 100) form += ", scale:" + std::to_string(v);
            return form + ")";
        }
        case ToolType::ccSequencer:
            return "ccseq(CC" + num("ccNumber", 1) + ", ch:" + channel("channel", 0) + ", " +
                   sequencerDivision(intValue(c, "division", 2)) + ")";
        case ToolType::smooth:
            return "smooth(" + num("slewMs", 50) + ")";
        case ToolType::lfo: {
            static constexpr std::array<std::string_view, 6> kWaves{"sine", "triangle", "square",
                                                                    "saw",  "revsaw",   "random"};
            std::string form =
                "lfo(CC" + num("targetCC", 1) + ", " + nameAt(kWaves, intValue(c, "waveform", 0), "sine");
            // The rate is written only for a free-running LFO. Both returns close the bracket
            // opened above, giving "lfo(CC1, sine, rate:1.0Hz)" for an empty config.
            if (boolValue(c, "syncToMidiClock", false)) return form + ", sync:true)";
            return form + ", rate:" + decimalText(decimalValue(c, "rateHz", 1.0)) + "Hz)";
        }
        case ToolType::threshold: {
            // Both limits are read up front, though "above" uses only the low one and "below" only
            // the high one. An empty config means mode 2 and gives "threshold(between:32-95)"; a
            // mode outside 0 to 3 gives the bare keyword.
            const auto low = num("lowThreshold", 32);
            const auto high = num("highThreshold", 95);
            switch (intValue(c, "mode", 2)) {
                case 0:
                    return "threshold(above:" + low + ")";
                case 1:
                    return "threshold(below:" + high + ")";
                case 2:
                    return "threshold(between:" + low + "-" + high + ")";
                case 3:
                    return "threshold(outside:" + low + "-" + high + ")";
                default:
                    return "threshold";
            }
        }
        case ToolType::timingClock:
            return "clock(" + num("bpm", 120) + ")";
        case ToolType::midiGenerator:
            return "generator";
        case ToolType::delay:
            return "delay(" + num("delayMs", 100) + ")";
        case ToolType::humanize: {
            std::vector<std::string> parts;
            // The fallbacks 10 and 20 are also the values left out, so a missing key and a stored
            // default look the same in the text.
            if (const auto v = intValue(c, "velocitySpread", 10); v != 10) parts.push_back("vel:" + std::to_string(v));
            if (const auto v = intValue(c, "timingSpread", 20); v != 20) parts.push_back("time:" + std::to_string(v));
            return parts.empty() ? "humanize" : "humanize(" + joined(parts, ", ") + ")";
        }
        case ToolType::quantize: {
            static constexpr std::array<std::string_view, 6> kGrids{"1/4", "1/8", "1/16", "1/32", "triplet", "dotted"};
            return "quantize(" + nameAt(kGrids, intValue(c, "gridIndex", 1), "1/8") + ")";
        }
        case ToolType::roundRobin:
            // The fallback channel 1 is zero-based like a stored one, so an empty config gives
            // "roundrobin(2, ch:2)".
            return "roundrobin(" + num("poolSize", 2) + ", ch:" + channel("startChannel", 1) + ")";
        case ToolType::duplicate: {
            // The channel is written even at its default, so the brackets are not empty. The rest
            // follows only when changed, as in "duplicate(ch:1, vel:80%)".
            std::vector<std::string> parts{"ch:" + channel("outputChannel", 0)};
            if (const auto v = intValue(c, "transposeSteps", 0); v != 0)
                parts.push_back("transpose:" + std::to_string(v));
            if (const auto v = intValue(c, "velocityScale", 100); v != 100)
                parts.push_back("vel:" + std::to_string(v) + "%");
            if (const auto v = intValue(c, "delayMs", 0); v != 0) parts.push_back("delay:" + std::to_string(v));
            return "duplicate(" + joined(parts, ", ") + ")";
        }
        case ToolType::keyboard:
            return "keyboard";
        case ToolType::keyboardInput:
            return "keyinput";
        case ToolType::hid:
            return "hid";
        case ToolType::mpeDistributor:
            return "mpe_dist";
        case ToolType::mpeMerge:
            return "mpe_merge";
        case ToolType::mpeZoneSetup:
            return "mpe_zone";
        case ToolType::script:
            return "script";
        case ToolType::dataReader:
            // As a node the reader's expression is wrapped in a keyword; as a value source
            // valueSourceText uses the expression alone.
            return "dataReader(" + dataReaderExpression(c) + ")";
        case ToolType::counter:
            // A counter has the same text as a node and as a value source.
            return counterExpression(c);
        case ToolType::nrpnAssembler:
            return "nrpn_asm";
        case ToolType::nrpnDisassembler:
            return "nrpn_dis";
        case ToolType::rpnAssembler:
            return "rpn_asm";
        case ToolType::rpnDisassembler:
            return "rpn_dis";
        // Reached by tool types without a case above, which are written under their raw value and
        // without settings. A new type that has settings needs its own case for them to appear.
        default:
            return std::string(rawValue(node.toolType));
    }
}

}  // namespace qv
