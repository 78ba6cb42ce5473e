#include "Quorvane/assistant/NodeKeywords.h"

#include "Quorvane/assistant/ParamForms.h"

namespace qv::dsl {

// Keywords whose compilers are not written yet carry none and give an empty
// configuration, as the keywords without a compiler do.
const std::array<NodeKeyword, 60> nodeKeywordTable{{
    {"in", "MidiIn", nullptr, compileInParams},
    {"out", "MidiOut", nullptr, compileOutParams},
    {"transpose", "Transpose", compileTransposeParams, nullptr},
    {"split", "Split"},
    {"mono", "Monophonic"},
    {"monophonic", "Monophonic"},
    {"keymap", "KeyMapper"},
    {"microtune", "MicroTuner"},
    {"duration", "Duration"},
    {"chord", "Chord"},
    {"scale", "Scale"},
    {"arp", "Arp"},
    {"latch", "Latch"},
    {"strum", "Strum"},
    {"velocitymod", "VelocityMod", compileVelocityParams, nullptr},
    {"velmod", "VelocityMod", compileVelocityParams, nullptr},
    {"curve", "Curve"},
    {"randomizer", "Randomizer"},
    {"channelfilter", "ChannelFilter"},
    {"chfilter", "ChannelFilter"},
    {"channelrouter", "ChannelRouter"},
    {"chrouter", "ChannelRouter"},
    {"filter", "Filter"},
    {"ccmap", "CCMap"},
    {"ccsplit", "ControlSplit"},
    {"controlsplit", "ControlSplit"},
    {"set", "Set"},
    {"toggle", "Toggle"},
    {"smooth", "Smooth"},
    {"lfo", "LFO"},
    {"threshold", "Threshold"},
    {"convert", "EventConverter"},
    {"eventconverter", "EventConverter"},
    {"patchmap", "PNMapper"},
    {"clock", "TimingClock"},
    {"timingclock", "TimingClock"},
    {"generator", "MidiGenerator"},
    {"midigenerator", "MidiGenerator"},
    {"delay", "Delay"},
    {"humanize", "Humanize"},
    {"quantize", "Quantize"},
    {"roundrobin", "RoundRobin"},
    {"duplicate", "Duplicate"},
    {"panic", "Panic"},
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

const NodeKeyword* rowFor(std::string_view lowered) {
    for (const auto& row : nodeKeywordTable) {
        if (row.keyword == lowered) return &row;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> toolTypeForKeyword(std::string_view name) {
    if (const auto* row = rowFor(lowerCased(name))) return std::string(row->toolType);
    return std::nullopt;
}

CompiledParams compileParamsForKeyword(std::string_view keyword, const std::vector<Param>& params) {
    const auto* row = rowFor(keyword);
    if (!row) return {};
    if (row->full) return row->full(params);
    if (row->configuration) return {row->configuration(params), {}, {}, {}};
    return {};
}

ConfigDictionary compileInParams(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        if (p.key && *p.key == "virtual") config["virtual"] = p.value == "true";
    }
    return config;
}

ConfigDictionary compileOutParams(const std::vector<Param>& params) {
    ConfigDictionary config;
    for (const auto& p : params) {
        if (!p.key) continue;
        if (*p.key == "virtual") config["virtual"] = p.value == "true";
        if (*p.key == "noteOffVel") config["noteOffVelocity"] = p.value == "true";
    }
    return config;
}

}  // namespace qv::dsl
