/*
 * Turns a node keyword from the graph text into a tool type name and compiles its parameters, both
 * through one constant table searched by rowFor. Aliases are separate rows with the same tool type
 * and compiler, so a change to one, such as "velmod", must be repeated in the other. A row fills
 * at most one of its two compiler slots, and compileParamsForKeyword brings both kinds to the same
 * result type.
 */
#include "Quorvane/assistant/NodeKeywords.h"

#include "Quorvane/assistant/ParamCompilers.h"
#include "Quorvane/assistant/ParamForms.h"

namespace qv::dsl {

// Keywords without a compiler ignore their parameters: empty configuration.
const std::array<NodeKeyword, 60> nodeKeywordTable{{
    {"in", "MidiIn", nullptr, compileInParams},
    {"out", "MidiOut", nullptr, compileOutParams},
    {"transpose", "Transpose", compileTransposeParams, nullptr},
    {"split", "Split", nullptr, splitConfig},
    {"mono", "Monophonic", nullptr, monoConfig},
    {"monophonic", "Monophonic", nullptr, monoConfig},
    {"keymap", "KeyMapper"},
    {"microtune", "MicroTuner"},
    {"duration", "Duration", nullptr, durationConfig},
    {"chord", "Chord", nullptr, chordConfig},
    {"scale", "Scale", nullptr, scaleConfig},
    {"arp", "Arp", nullptr, arpConfig},
    {"latch", "Latch", nullptr, latchConfig},
    {"strum", "Strum", nullptr, strumConfig},
    {"velocitymod", "VelocityMod", compileVelocityParams, nullptr},
    {"velmod", "VelocityMod", compileVelocityParams, nullptr},
    {"curve", "Curve", nullptr, curveConfig},
    {"randomizer", "Randomizer", nullptr, randomizerConfig},
    {"channelfilter", "ChannelFilter", nullptr, channelFilterConfig},
    {"chfilter", "ChannelFilter", nullptr, channelFilterConfig},
    {"channelrouter", "ChannelRouter", nullptr, channelRouterConfig},
    {"chrouter", "ChannelRouter", nullptr, channelRouterConfig},
    {"filter", "Filter", nullptr, filterConfig},
    {"ccmap", "CCMap", nullptr, ccMapConfig},
    {"ccsplit", "ControlSplit", nullptr, controlSplitConfig},
    {"controlsplit", "ControlSplit", nullptr, controlSplitConfig},
    {"set", "Set", nullptr, setConfig},
    {"toggle", "Toggle"},
    {"smooth", "Smooth", nullptr, smoothConfig},
    {"lfo", "LFO", lfoConfig, nullptr},
    {"threshold", "Threshold", nullptr, thresholdConfig},
    {"convert", "EventConverter", nullptr, convertConfig},
    {"eventconverter", "EventConverter", nullptr, convertConfig},
    {"patchmap", "PNMapper", nullptr, patchMapConfig},
    {"clock", "TimingClock", nullptr, clockConfig},
    {"timingclock", "TimingClock", nullptr, clockConfig},
    {"generator", "MidiGenerator"},
    {"midigenerator", "MidiGenerator"},
    {"delay", "Delay", nullptr, delayConfig},
    {"humanize", "Humanize", nullptr, humanizeConfig},
    {"quantize", "Quantize", nullptr, quantizeConfig},
    {"roundrobin", "RoundRobin", nullptr, roundRobinConfig},
    {"duplicate", "Duplicate", nullptr, duplicateConfig},
    {"panic", "Panic", nullptr, panicConfig},
    {"keystroke", "Keystroke"},
    {"msglist", "MessageList"},
    {"messagelist", "MessageList"},
    {"chorddetect", "ChordDetector"},
    {"chorddetector", "ChordDetector"},
    {"keyboard", "Keyboard"},
    {"keyinput", "KeyboardInput"},
    {"hid", "HID"},
    {"mpe_dist", "MPEDistributor"},
    {"mpe_merge", "MPEMerge"},
    {"mpe_zone", "MPEZoneSetup"},
    {"nrpn_asm", "NRPNAssembler"},
    {"nrpn_dis", "NRPNDisassembler"},
    {"rpn_asm", "RPNAssembler"},
    {"rpn_dis", "RPNDisassembler"},
    {"script", "Script"},
}};

namespace {

// Compares exactly, so the caller must lower the case first. The returned pointer refers to the
// constant table and stays valid; null means no such keyword.
const NodeKeyword* rowFor(std::string_view lowered) {
    for (const auto& row : nodeKeywordTable) {
        if (row.keyword == lowered) return &row;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> toolTypeForKeyword(std::string_view name) {
    // Lowers the case itself, so "Arp" finds the "arp" row. The result is copied from the table
    // and does not depend on the lowered text.
    if (const auto* row = rowFor(lowerCased(name))) return std::string(row->toolType);
    return std::nullopt;
}

CompiledParams compileParamsForKeyword(std::string_view keyword, const std::vector<Param>& params) {
    // No lowering here: "Arp" would find no row and its parameters would be dropped without an
    // error.
    const auto* row = rowFor(keyword);
    // An unknown keyword gives the same empty result as one without a compiler; toolTypeForKeyword
    // is what tells them apart.
    if (!row) return {};
    // A full compiler's result is returned untouched, since it can hold more than a configuration.
    if (row->full) return row->full(params);
    // Only the first member is filled; the other three stay empty because this kind of compiler
    // yields nothing else.
    if (row->configuration) return {row->configuration(params), {}, {}, {}};
    return {};
}

ConfigDictionary compileInParams(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        // The key is stored only when the parameter is present, so absent and false remain
        // distinct. A value other than "true" stores false, and a repeated parameter overwrites
        // the earlier one.
        if (p.key && *p.key == "virtual") config["virtual"] = p.value == "true";
    }
    return config;
}

ConfigDictionary compileOutParams(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        // Parameters without a key are skipped, which also makes the dereferences below valid.
        if (!p.key) continue;
        if (*p.key == "virtual") config["virtual"] = p.value == "true";
        // The text's short key is stored under the longer configuration key, the one the
        // serializer tests use for midiOut; renaming either side alone would break the round trip.
        if (*p.key == "noteOffVel") config["noteOffVelocity"] = p.value == "true";
    }
    return config;
}

}  // namespace qv::dsl
