/*
 * Turns the parsed parameters of one graph-text node into the named settings of its tool. Constant
 * tables map words to stored numbers, and small helpers match keys, trim signs and write ranges. A
 * setting is mostly written only when its parameter is present, so an absent key and a stored
 * default are different results; the channel filter, channel router, message filter and patch map
 * write their main setting even for an empty list. Parameters are applied in list order, so a
 * repeated key normally overwrites the earlier value, while routes accumulate. The LFO alone
 * returns nodes and value connections besides its settings.
 */
#include "Quorvane/assistant/ParamCompilers.h"

#include <array>
#include <string>

#include "Quorvane/assistant/ParamForms.h"
#include "Quorvane/assistant/ParamReadings.h"
#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"

namespace qv::dsl {
namespace {

using Row = std::pair<std::string_view, std::int64_t>;

// Scans the rows for an exact match. The empty result keeps an unknown name apart from a row whose
// value is 0, which filterConfig relies on to skip unknown words. Callers that accept either case
// must lower the name first, as the rows hold lower-case text.
template <std::size_t N>
std::optional<std::int64_t> lookUp(const std::array<Row, N>& table, std::string_view name) {
    for (const auto& [rowName, value] : table) {
        if (rowName == name) return value;
    }
    return std::nullopt;
}

// Folds an unknown name into the caller's fallback: the arpeggiator rate "1/32" has no row in
// kArpRates, so it becomes 12.
template <std::size_t N>
std::int64_t lookUpOr(const std::array<Row, N>& table, std::string_view name, std::int64_t fallback) {
    return lookUp(table, name).value_or(fallback);
}

// Tests that a key exists before reading it, so an unkeyed parameter never matches. The comparison
// is case-sensitive.
bool named(const Param& p, std::string_view key) {
    return p.key && *p.key == key;
}

// The position of a name is the preset number that gets stored, so reordering or inserting rows
// changes the meaning of existing numbers. "Major" is 0, "Minor" is 1, and "Custom" sits at 45,
// the number chordConfig writes directly.
constexpr std::array<std::string_view, 46> kChordNames{
    "Major", "Minor",  "Dim",     "Aug",     "Sus2",   "Sus4",  "Maj7",  "Dom7",     "Min7",  "MinMaj7",
    "Dim7",  "m7b5",   "Aug7",    "AugMaj7", "7b5",    "6",     "m6",    "6/9",      "m6/9",  "9",
    "Maj9",  "m9",     "mMaj9",   "add9",    "madd9",  "11",    "m11",   "13",       "m13",   "Maj13",
    "7b9",   "7#9",    "7#11",    "9#11",    "7b9b13", "7sus4", "7sus2", "Maj7sus4", "9sus4", "13sus4",
    "Power", "Octave", "5th+Oct", "madd4",   "sus24",  "Custom"};

// Spellings with and without the hyphen share one number, so "up-down" and "updown" both store 2.
constexpr std::array<Row, 9> kArpPatterns{{{"up", 0},
                                           {"down", 1},
                                           {"up-down", 2},
                                           {"updown", 2},
                                           {"down-up", 3},
                                           {"downup", 3},
                                           {"random", 4},
                                           {"as-played", 5},
                                           {"asplayed", 5}}};
// The values are step lengths in ticks with 24 to a quarter note: an eighth is 12, its triplet 24
// / 3 = 8, and its dotted form 12 + 6 = 18.
constexpr std::array<Row, 6> kArpRates{
    {{"1/4", 24}, {"1/8", 12}, {"1/16", 6}, {"trip_1/8", 8}, {"trip", 8}, {"dot_1/8", 18}}};
// These are grid indexes, not tick lengths as in kArpRates, so the two tables can't stand in for
// each other even where the names agree.
constexpr std::array<Row, 6> kQuantizeGrids{
    {{"1/4", 0}, {"1/8", 1}, {"1/16", 2}, {"1/32", 3}, {"trip_1/8", 4}, {"dot_1/8", 5}}};
constexpr std::array<Row, 3> kMonoModes{{{"last", 0}, {"lowest", 1}, {"highest", 2}}};
// Each kind owns one bit, so kinds can be combined with OR. Together they give 1 + 2 + 4 + 8 + 16
// + 32 = 63, the mask filterConfig starts from; a new kind needs a new bit and a larger starting
// mask.
constexpr std::array<Row, 8> kMessageKinds{{{"notes", 1},
                                            {"note", 1},
                                            {"polyat", 2},
                                            {"cc", 4},
                                            {"program", 8},
                                            {"pressure", 16},
                                            {"pitchwheel", 32},
                                            {"pitchbend", 32}}};
constexpr std::array<Row, 6> kWaveforms{
    {{"sine", 0}, {"triangle", 1}, {"square", 2}, {"saw", 3}, {"revsaw", 4}, {"random", 5}}};
constexpr std::array<Row, 5> kCurveTypes{{{"linear", 0}, {"log", 1}, {"exp", 2}, {"scurve", 3}, {"reverse", 4}}};
constexpr std::array<Row, 3> kCurveTargets{{{"velocity", 0}, {"cc", 1}, {"both", 2}}};
// Plain type numbers, unlike the bits in kMessageKinds: "cc" is 1 here but 4 there.
constexpr std::array<Row, 6> kEventTypes{
    {{"note", 0}, {"cc", 1}, {"polyat", 2}, {"pressure", 3}, {"pitchwheel", 4}, {"program", 5}}};

// Drops a single sign, so a transpose of "+12" is read as "12"; a minus sign is left for the
// number reader.
std::string withoutLeadingPlus(std::string_view value) {
    return std::string(value.starts_with("+") ? value.substr(1) : value);
}

// Drops one final percent sign, so "80%" and "80" both store 80.
std::string withoutTrailingPercent(std::string_view value) {
    return std::string(value.ends_with("%") ? value.substr(0, value.size() - 1) : value);
}

// Writes the integer parts of a range's ends, as bytes or unclamped.
void writeRange(ConfigDictionary& config, std::pair<double, double> range, const char* low, const char* high,
                bool asBytes) {
    // Each end falls back on its own, low to 0 and high to 127, so "-1e19-5" stores 0 and 5. The
    // ends are not sorted: "5..-3" written as bytes gives a low of 5 and a high of 0.
    config[low] = asBytes ? rangeByteOr(range.first, 0) : rangeIntegerOr(range.first, 0);
    config[high] = asBytes ? rangeByteOr(range.second, 127) : rangeIntegerOr(range.second, 127);
}

}  // namespace

// Positions are counted over unkeyed parameters alone. In "scale(root: D, minor)" the word "minor"
// is therefore taken as the root, isn't a note name and stores 0, and no scale type is written.
ConfigDictionary scaleConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* root = nthPositional(params, 0)) config["rootKey"] = pitchClassForNoteName(root->value).value_or(0);
    if (const auto* type = nthPositional(params, 1)) config["scaleType"] = scaleTypeForName(type->value).value_or(0);
    if (const auto* direction = nthPositional(params, 2)) {
        const auto lowered = lowerCased(direction->value);
        // Two named directions and a catch-all: any other word, such as "sideways", stores 2.
        config["direction"] = lowered == "up" ? 0 : lowered == "down" ? 1 : 2;
    }
    return config;
}

// Unlike scaleConfig, this uses the index in the whole list, keyed parameters included. An unkeyed
// name counts only as the very first parameter, so "chord(noRoot: true, Minor)" stores no preset.
ConfigDictionary chordConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        if (!p.key) {
            if (i != 0) continue;
            if (lowerCased(p.value) == "custom") {
                // Must stay equal to the index of "Custom" in kChordNames. This word is accepted
                // in any case, whereas the other names have to match exactly.
                config["preset"] = 45;
            } else {
                for (std::size_t k = 0; k < kChordNames.size(); ++k) {
                    // An unknown name leaves the preset unset instead of storing 0, which would
                    // select "Major". That is why "chord(minor)" gives an empty configuration.
                    if (kChordNames[k] == p.value) config["preset"] = static_cast<std::int64_t>(k);
                }
            }
        } else if (*p.key == "custom") {
            // A list of intervals implies the custom preset, so "chord(Minor, custom: [0, 3, 7])"
            // first stores 1 and then replaces it with 45.
            config["preset"] = 45;
            ConfigList intervals;
            for (auto n : parseIntList(p.value)) intervals.emplace_back(n);
            config["customIntervals"] = std::move(intervals);
        } else if (*p.key == "noRoot") {
            // truthWord is strict about spelling: "true" turns a flag on, while "True" and "yes"
            // store false.
            config["suppressRoot"] = truthWord(p.value);
        }
    }
    return config;
}

// Pattern and rate are tied to indexes 0 and 1 of the whole list. In "arp(gate: 60, up)" the word
// "up" sits at index 1, so it is looked up as a rate, isn't found and stores 12 ticks; no pattern
// is written.
ConfigDictionary arpConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        if (!p.key) {
            if (i == 0) config["pattern"] = lookUpOr(kArpPatterns, lowerCased(p.value), 0);
            // The rate is looked up as written, without lowering its case, unlike the pattern
            // above.
            if (i == 1) config["ticksPerStep"] = lookUpOr(kArpRates, p.value, 12);
        } else if (*p.key == "gate") {
            config["gatePercent"] = integerOr(p.value, 80);
        } else if (*p.key == "oct") {
            config["octaveRange"] = integerOr(p.value, 1);
        } else if (*p.key == "latch") {
            config["latch"] = truthWord(p.value);
        }
    }
    return config;
}

ConfigDictionary splitConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    // An unreadable note such as "H2" splits at 60, which is C4; with no unkeyed parameter the key
    // is left out.
    if (const auto* p = firstPositional(params)) config["splitKey"] = parseNoteNumber(p->value).value_or(60);
    return config;
}

ConfigDictionary monoConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* p = firstPositional(params)) config["mode"] = lookUpOr(kMonoModes, lowerCased(p->value), 0);
    return config;
}

ConfigDictionary strumConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    // Only "up" is recognised, so every other word stores 1.
    if (const auto* p = positionalAt(params, 0)) config["direction"] = lowerCased(p->value) == "up" ? 0 : 1;
    // The number has to stand alone: "30ms" can't be read and gives the default of 50.
    if (const auto* p = positionalAt(params, 1)) config["spreadMs"] = integerOr(p->value, 50);
    return config;
}

ConfigDictionary durationConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    // Keyed parameters are passed over, so "duration(x: 1, 300)" stores 300.
    if (const auto* p = firstPositional(params)) config["durationMs"] = integerOr(p->value, 200);
    return config;
}

ConfigDictionary latchConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        if (named(p, "exclusive")) config["exclusiveMode"] = truthWord(p.value);
    }
    return config;
}

// Only the two keys are read. "humanize(vel: 5, time: x, 9)" stores 5 and the default 20, and the
// loose 9 is dropped.
ConfigDictionary humanizeConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        if (named(p, "vel")) config["velocitySpread"] = integerOr(p.value, 10);
        if (named(p, "time")) config["timingSpread"] = integerOr(p.value, 20);
    }
    return config;
}

ConfigDictionary quantizeConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    // An unknown grid falls back to index 1, the eighth-note grid.
    if (const auto* p = positionalAt(params, 0)) config["gridIndex"] = lookUpOr(kQuantizeGrids, p->value, 1);
    for (const auto& p : params) {
        if (named(p, "strength")) config["strength"] = integerOr(p.value, 100);
        if (named(p, "lookahead")) config["lookahead"] = integerOr(p.value, 50);
    }
    return config;
}

ConfigDictionary delayConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* p = firstPositional(params)) config["delayMs"] = integerOr(p->value, 100);
    return config;
}

ConfigDictionary duplicateConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        // Channels are written from 1 to 16 in the text and stored from 0 to 15, so "2" becomes 1;
        // an unreadable or out-of-range channel stores 0, the first one.
        if (named(p, "ch")) config["outputChannel"] = channelOr(p.value, 0);
        if (named(p, "transpose")) config["transposeSteps"] = integerOr(withoutLeadingPlus(p.value), 0);
        if (named(p, "vel")) config["velocityScale"] = integerOr(withoutTrailingPercent(p.value), 100);
        if (named(p, "delay")) config["delayMs"] = integerOr(p.value, 0);
    }
    return config;
}

ConfigDictionary roundRobinConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* p = positionalAt(params, 0)) config["poolSize"] = integerOr(p->value, 4);
    for (const auto& p : params) {
        if (named(p, "ch")) config["startChannel"] = channelOr(p.value, 0);
    }
    return config;
}

ConfigDictionary clockConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    // Tempo keeps its fraction, as in 128.5. Text such as "nan" or "1e999" gives 120.0, so no
    // non-finite tempo is stored.
    if (const auto* p = firstPositional(params)) config["bpm"] = decimalOr(p->value, 120.0);
    for (const auto& p : params) {
        if (named(p, "start")) config["sendStart"] = truthWord(p.value);
        if (named(p, "stop")) config["sendStop"] = truthWord(p.value);
    }
    return config;
}

// Builds one bit per listed channel, with channel n at bit n - 1: "chfilter(1, 10)" gives 1 + 512
// = 513. With no usable channel the mask is still written, as 0.
ConfigDictionary channelFilterConfig(const std::vector<Param>& params) {
    std::int64_t mask = 0;
    for (const auto& p : params) {
        if (p.key) continue;
        const auto n = readInteger(p.value);
        // The range test has to come before the shift, because shifting by a negative count or by
        // 64 or more is undefined.
        if (n && *n >= 1 && *n <= 16) mask |= std::int64_t{1} << (*n - 1);
    }
    return {{"channelMask", mask}};
}

// Collects routes in list order and keeps duplicates. An entry that can't be read is skipped
// without affecting the others, and the list is written even when it is empty.
ConfigDictionary channelRouterConfig(const std::vector<Param>& params) {
    ConfigList routes;
    for (const auto& p : params) {
        if (p.key) continue;
        const auto pair = arrowPair(p.value);
        if (!pair) continue;
        const auto a = readInteger(pair->first);
        // Rejecting sources outside 1 to 16 first keeps the later subtraction within 0 to 15 for
        // both kinds of destination.
        if (!a || *a < 1 || *a > 16) continue;
        // The word is tested before the number, since "block" would otherwise fail to read as a
        // channel and the route would be dropped.
        if (lowerCased(pair->second) == "block") {
            routes.emplace_back(
                ConfigDictionary{{"from", *a - 1}, {"destination", ConfigDictionary{{"kind", "block"}}}});
            continue;
        }
        const auto b = readInteger(pair->second);
        // A route from a channel to itself changes nothing, so it is left out along with
        // unreadable or out-of-range destinations.
        if (!b || *b < 1 || *b > 16 || *b == *a) continue;
        routes.emplace_back(ConfigDictionary{
            {"from", *a - 1}, {"destination", ConfigDictionary{{"kind", "channel"}, {"channel", *b - 1}}}});
    }
    return {{"routes", std::move(routes)}};
}

// Starts with all six kinds passing. Each "block" clears bits from the current mask, while each
// "allow" discards what came before and builds up from nothing, so order matters: "block: cc"
// gives 63 - 4 = 59, and adding "allow: pressure" after it gives just 16.
ConfigDictionary filterConfig(const std::vector<Param>& params) {
    std::int64_t mask = 63;
    for (const auto& p : params) {
        const bool allow = named(p, "allow");
        if (!allow && !named(p, "block")) continue;
        if (allow) mask = 0;
        std::string_view value = p.value;
        std::size_t start = 0;
        while (true) {
            const auto comma = value.find(',', start);
            // On the last piece comma is npos, so the count is larger than what remains and substr
            // stops at the end of the text. An empty value passes through once as an empty piece
            // and matches no row.
            const auto bit = lookUp(kMessageKinds, lowerCased(trim(value.substr(start, comma - start))));
            // An unknown word leaves the mask as it is, so an "allow" holding nothing but unknown
            // words ends at 0.
            if (bit) mask = allow ? (mask | *bit) : (mask & ~*bit);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return {{"valVoiceMessages", mask}};
}

ConfigDictionary smoothConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* p = positionalAt(params, 0)) config["slewMs"] = integerOr(p->value, 200);
    for (const auto& p : params) {
        if (named(p, "threshold")) config["threshold"] = integerOr(p.value, 5);
    }
    return config;
}

// Reads controller and waveform by index in the whole list, so in "lfo(rate: 2, CC74)" the text
// "CC74" is at index 1, is looked up as a waveform and stores 0. Depth is either a literal range
// or a value source that feeds the setting through extra nodes.
CompiledParams lfoConfig(const std::vector<Param>& params) {
    CompiledParams result;
    auto& config = result.config;
    // Found in a pass of its own because a depth source needs it and may be written before it, as
    // in "lfo(depth: $CC(1), range: 10..20)". The first range wins, and it has no effect on a
    // literal depth.
    std::optional<std::pair<double, double>> range;
    for (const auto& p : params) {
        if (named(p, "range")) {
            range = parseRange(p.value);
            break;
        }
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        if (!p.key) {
            if (i == 0) {
                std::string_view cc = p.value;
                // The prefix is optional and may be in either case, so "cc74", "CC74" and "74" all
                // select 74. A number too large for a byte is limited, "CC300" to 255, and
                // unreadable text gives 11.
                if (cc.size() >= 2 && lowerCased(cc.substr(0, 2)) == "cc") cc.remove_prefix(2);
                const auto n = readInteger(cc);
                config["targetCC"] = n ? byteOf(*n) : 11;
            }
            if (i == 1) config["waveform"] = lookUpOr(kWaveforms, lowerCased(p.value), 0);
        } else if (*p.key == "rate") {
            config["rateHz"] = decimalOr(p.value, 1.0);
        } else if (*p.key == "sync") {
            config["syncToMidiClock"] = truthWord(p.value);
        } else if (*p.key == "div") {
            config["clockDivision"] = integerOr(p.value, 4);
        } else if (*p.key == "triggered") {
            config["triggeredMode"] = truthWord(p.value);
        } else if (*p.key == "depth") {
            if (p.value.starts_with("$")) {
                // A source drives the upper depth through a connection, so no fixed depth settings
                // are written here.
                foldValueSource(result, p.value, "depthMax", range);
            } else {
                // Only the dash form is read for a literal depth: "20-100" stores 20 and 100,
                // while "20..100" falls back to 0 and 127.
                writeRange(config, parseDashRange(p.value), "depthMin", "depthMax", true);
            }
        }
    }
    // Has to follow the loop, because a depth parameter can still add nodes until then, and the
    // LFO's own index comes after its source nodes.
    resolveSelfIndex(result);
    return result;
}

// The last mode key decides the mode, but bounds stored by earlier keys remain: "above: 80, below:
// 20" ends in mode 1 with a low of 80 and a high of 20. Remapping is independent of the mode and
// can be combined with any of them.
ConfigDictionary thresholdConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        if (!p.key) continue;
        const auto& key = *p.key;
        if (key == "above") {
            config["mode"] = 0;
            const auto n = readInteger(p.value);
            config["lowThreshold"] = n ? byteOf(*n) : 64;
        } else if (key == "below") {
            config["mode"] = 1;
            const auto n = readInteger(p.value);
            config["highThreshold"] = n ? byteOf(*n) : 32;
        } else if (key == "between" || key == "outside") {
            config["mode"] = key == "between" ? 2 : 3;
            // This range reader takes both "10..90" and "10-90".
            writeRange(config, parseRange(p.value), "lowThreshold", "highThreshold", true);
        } else if (key == "remap") {
            config["remapOutput"] = true;
            writeRange(config, parseRange(p.value), "remapMin", "remapMax", true);
        }
    }
    return config;
}

ConfigDictionary ccMapConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* p = positionalAt(params, 0)) {
        if (const auto pair = arrowPair(p->value)) {
            // 200 marks any source; it lies above 127, the highest MIDI controller number. Without
            // an arrow, as in "ccmap(74)", neither controller is written.
            config["sourceCC"] = lowerCased(pair->first) == "any" ? 200 : integerOr(pair->first, 0);
            config["destCC"] = integerOr(pair->second, 0);
        }
    }
    for (const auto& p : params) {
        if (named(p, "scale")) config["scalePercent"] = integerOr(p.value, 100);
        // The ends stay unclamped, so "-10-300" stores -10 and 300; the first dash is read as a
        // sign.
        if (named(p, "range")) writeRange(config, parseDashRange(p.value), "outputMin", "outputMax", false);
    }
    return config;
}

ConfigDictionary curveConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* p = positionalAt(params, 0)) config["curveType"] = lookUpOr(kCurveTypes, lowerCased(p->value), 0);
    if (const auto* p = positionalAt(params, 1)) config["intensity"] = decimalOr(p->value, 0.8);
    for (const auto& p : params) {
        if (named(p, "apply")) config["applyTo"] = lookUpOr(kCurveTargets, lowerCased(p.value), 0);
    }
    return config;
}

ConfigDictionary randomizerConfig(const std::vector<Param>& params) {
    // One row ties a parameter key to the three settings it writes, so a further kind needs only
    // another row and a larger array size.
    struct Row3 {
        std::string_view key;
        const char* flag;
        const char* low;
        const char* high;
    };
    static constexpr std::array<Row3, 4> kRows{{{"vel", "randomizeVelocity", "velocityMin", "velocityMax"},
                                                {"note", "randomizeNote", "noteMin", "noteMax"},
                                                {"pressure", "randomizePressure", "pressureMin", "pressureMax"},
                                                {"cc", "randomizeCCValue", "ccValueMin", "ccValueMax"}}};
    ConfigDictionary config;
    for (const auto& p : params) {
        for (const auto& row : kRows) {
            if (!named(p, row.key)) continue;
            // The flag is set whether or not the range can be read: "cc: x" still turns
            // randomizing on, over the full 0 to 127.
            config[row.flag] = true;
            writeRange(config, parseDashRange(p.value), row.low, row.high, false);
        }
    }
    return config;
}

ConfigDictionary convertConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    if (const auto* p = positionalAt(params, 0)) {
        if (const auto pair = arrowPair(p->value)) {
            // The two sides have different fallbacks, note for the input and cc for the output, so
            // "cc->x" stores 1 and 1.
            config["inputType"] = lookUpOr(kEventTypes, lowerCased(pair->first), 0);
            config["outputType"] = lookUpOr(kEventTypes, lowerCased(pair->second), 1);
        }
    }
    for (const auto& p : params) {
        if (named(p, "inputCC")) config["inputCC"] = integerOr(p.value, 0);
        if (named(p, "outputCC")) config["outputCC"] = integerOr(p.value, 0);
        if (named(p, "duplicate")) config["duplicate"] = truthWord(p.value);
    }
    return config;
}

// Most keys store a value and switch on its override flag, even if the value can't be read: an
// unreadable note still overrides, with 60. The "value" key is the exception and sets no flag, so
// "set(value: 64)" stores the number alone and "cc" is what enables the controller override.
ConfigDictionary setConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        if (!p.key) continue;
        const auto& key = *p.key;
        if (key == "note") {
            config["overrideNote"] = true;
            config["noteValue"] = parseNoteNumber(p.value).value_or(60);
        } else if (key == "velocity" || key == "vel") {
            config["overrideOnVelocity"] = true;
            config["onVelocityValue"] = integerOr(p.value, 100);
        } else if (key == "channel" || key == "ch") {
            config["overrideChannel"] = true;
            config["channelValue"] = channelOr(p.value, 0);
        } else if (key == "cc") {
            config["overrideCCValue"] = true;
            config["ccController"] = integerOr(p.value, 0);
        } else if (key == "value") {
            config["ccValue"] = integerOr(p.value, 0);
        } else if (key == "program") {
            config["overrideProgram"] = true;
            config["programValue"] = integerOr(p.value, 0);
        }
    }
    return config;
}

ConfigDictionary panicConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        if (!named(p, "trigger")) continue;
        // Raising the case lets "cc(64)" and "CC(64)" share one prefix test. The views taken below
        // point into this string, so it must outlive them unchanged.
        const std::string upper = text::upperCasedRoot(p.value);
        if (!upper.starts_with("CC(")) continue;
        const std::string_view rest = std::string_view(upper).substr(3);
        const auto chars = text::graphemeClusters(rest);
        // Guards the back() call below, which is undefined on an empty list; the text "CC(" gets
        // this far with nothing after the bracket.
        if (chars.empty()) continue;
        // Removes the closing bracket as one whole character, so a multi-byte one is not cut in
        // half: "CC(64)" leaves "64)" and then "64". With "CC()" nothing is left to read and no
        // trigger is stored.
        const auto inner = rest.substr(0, rest.size() - chars.back().size());
        if (const auto n = readInteger(inner)) config["triggerCC"] = *n;
    }
    return config;
}

ConfigDictionary controlSplitConfig(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        // Unkeyed values and "cc" write the same setting, and the last one wins: "ccsplit(1, 7)"
        // stores 7. Leaving early here also ensures that the key read below exists.
        if (!p.key || *p.key == "cc") {
            config["sourceCC"] = integerOr(p.value, 0);
            continue;
        }
        const auto& key = *p.key;
        if (key == "invert") {
            config["inverse"] = truthWord(p.value);
        } else if (key == "limit") {
            // Limit and scale each switch on their own flag and keep unclamped ends, so both can
            // apply to the same node.
            config["limitEnabled"] = true;
            writeRange(config, parseDashRange(p.value), "limitMin", "limitMax", false);
        } else if (key == "scale") {
            config["scaleEnabled"] = true;
            writeRange(config, parseDashRange(p.value), "scaleMin", "scaleMax", false);
        } else if (key == "dest") {
            config["setController"] = true;
            config["destCC"] = integerOr(p.value, 0);
        } else if (key == "ch") {
            config["setChannel"] = true;
            config["channelValue"] = channelOr(p.value, 0);
        } else if (key == "duplicate") {
            config["duplicateOriginal"] = truthWord(p.value);
        }
    }
    return config;
}

// Produces two views of the same mapping: a full table of 128 programs and a list of the routes
// that change something. Numbers run from 0 to 127 as written, with no shift by one as for
// channels.
ConfigDictionary patchMapConfig(const std::vector<Param>& params) {
    std::array<std::int64_t, 128> table{};
    // Starting from the identity means a program without a route maps to itself.
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::int64_t>(i);
    ConfigList routes;
    for (const auto& p : params) {
        if (p.key) continue;
        const auto pair = arrowPair(p.value);
        if (!pair) continue;
        const auto a = readInteger(pair->first);
        const auto b = readInteger(pair->second);
        // The range test protects the array index below and keeps each stored target a valid
        // program number; "200->1" is skipped whole.
        if (!a || !b || *a < 0 || *a > 127 || *b < 0 || *b > 127) continue;
        table[static_cast<std::size_t>(*a)] = *b;
        // A pair such as "3->3" is written to the table but adds no route.
        if (*b != *a) routes.emplace_back(ConfigDictionary{{"from", *a}, {"to", *b}});
    }
    ConfigDictionary config;
    // The list is left out when empty, unlike the channel router's, while the table is always
    // written.
    if (!routes.empty()) config["routes"] = std::move(routes);
    ConfigList mapTable(table.begin(), table.end());
    config["mapTable"] = std::move(mapTable);
    return config;
}

}  // namespace qv::dsl
