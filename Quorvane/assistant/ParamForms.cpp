/*
 * Compiles the parameter lists of transpose and velocity nodes, and resolves note and scale names
 * through two fixed tables. Literal values become config entries, while values starting with "$"
 * go through foldValueSource, which appends auxiliary nodes and wires them by local index. Because
 * the number of nodes is still growing then, the compiled node is wired as kSelfIndex until
 * resolveSelfIndex runs as the last step of both compilers.
 */
#include "Quorvane/assistant/ParamForms.h"

#include "Quorvane/assistant/ValueSource.h"

namespace qv::dsl {

// Enharmonic spellings share one value, as "C#" and "Db" both give 1. parseNoteNumber reads these
// rows too, as name prefixes.
const std::array<NameRow, 17> noteNameTable{{{"C", 0},
                                             {"C#", 1},
                                             {"Db", 1},
                                             {"D", 2},
                                             {"D#", 3},
                                             {"Eb", 3},
                                             {"E", 4},
                                             {"F", 5},
                                             {"F#", 6},
                                             {"Gb", 6},
                                             {"G", 7},
                                             {"G#", 8},
                                             {"Ab", 8},
                                             {"A", 9},
                                             {"A#", 10},
                                             {"Bb", 10},
                                             {"B", 11}}};

const std::array<NameRow, 10> scaleNameTable{{{"major", 0},
                                              {"minor", 1},
                                              {"harmonic_minor", 2},
                                              {"pent_major", 3},
                                              {"pent_minor", 4},
                                              {"blues", 5},
                                              {"chromatic", 6},
                                              {"whole_tone", 7},
                                              {"diminished", 8},
                                              {"custom", 9}}};

namespace {

template <std::size_t N>
std::optional<std::int64_t> lookUpNameRow(const std::array<NameRow, N>& table, std::string_view name) {
    for (const auto& [rowName, value] : table) {
        if (rowName == name) return value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> pitchClassForNoteName(std::string_view name) {
    return lookUpNameRow(noteNameTable, trim(name));
}

std::optional<std::int64_t> scaleTypeForName(std::string_view name) {
    return lookUpNameRow(scaleNameTable, lowerCased(name));
}

// Appends in signal order and changes nothing when the text gives no source. On an empty list,
// "$CC(1)" with a range gives reader 0, scale 1 and offset 2, linked 0 to 1, 1 to 2 and 2 to
// kSelfIndex.
void foldValueSource(CompiledParams& params, std::string_view text, std::string_view portID,
                     std::optional<std::pair<double, double>> range) {
    auto compiled =
        range ? compileValueSource(text, portID, range->first, range->second) : compileValueSource(text, portID);
    if (!compiled.source) return;
    params.nodes.push_back(std::move(*compiled.source));
    for (auto& node : compiled.chain) {
        params.nodes.push_back(std::move(node));
        // Indexes are taken from the end of the list, so they stay right when an earlier fold
        // already left nodes there.
        params.valueConnections.push_back({params.nodes.size() - 2, params.nodes.size() - 1, "inputA"});
    }
    params.valueConnections.push_back({params.nodes.size() - 1, kSelfIndex, compiled.portID});
}

// Must run after the last fold: with three auxiliary nodes the placeholder becomes 3, and a node
// appended later would take that index itself.
void resolveSelfIndex(CompiledParams& params) {
    for (auto& c : params.connections) {
        if (c.from == kSelfIndex) c.from = params.nodes.size();
        if (c.to == kSelfIndex) c.to = params.nodes.size();
    }
    for (auto& v : params.valueConnections) {
        if (v.from == kSelfIndex) v.from = params.nodes.size();
        if (v.to == kSelfIndex) v.to = params.nodes.size();
    }
}

// Collects first and emits afterwards, so a range may stand after the value it applies to, and the
// last "semitones" or "range" wins.
CompiledParams compileTransposeParams(const std::vector<Param>& params) {
    CompiledParams result;
    std::optional<std::string> semitones;
    std::optional<std::pair<double, double>> range;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        if (!p.key) {
            // A positional value counts only at index 0, so "ch: 1, 5" stores no semitones.
            if (i == 0) semitones = p.value;
        } else if (*p.key == "semitones") {
            semitones = p.value;
        } else if (*p.key == "ch" || *p.key == "fromChannel") {
            result.config["fromChannel"] = readInteger(p.value).value_or(0);
        } else if (*p.key == "range") {
            range = parseRange(p.value);
        }
    }
    if (semitones) {
        if (semitones->starts_with("$")) {
            foldValueSource(result, *semitones, "semitones", range);
        } else {
            std::string_view digits = *semitones;
            // Drops one plus sign before the integer is read: "+ 5" becomes " 5", which is
            // rejected and stored as 0.
            if (digits.starts_with("+")) digits.remove_prefix(1);
            result.config["semitones"] = readInteger(digits).value_or(0);
        }
    }
    resolveSelfIndex(result);
    return result;
}

CompiledParams compileVelocityParams(const std::vector<Param>& params) {
    CompiledParams result;
    std::optional<std::pair<double, double>> range;
    // The main loop folds a scale as soon as it meets one, so the range has to be known
    // beforehand.
    for (const auto& p : params) {
        if (p.key && *p.key == "range") {
            range = parseRange(p.value);
            break;
        }
    }
    // A literal overwrites the previous one, but each "$" value adds its own nodes and another
    // connection to "scalePercent".
    auto scale = [&](std::string_view value) {
        if (value.starts_with("$")) {
            foldValueSource(result, value, "scalePercent", range);
        } else {
            result.config["scalePercent"] = readInteger(value).value_or(100);
        }
    };
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        if (!p.key) {
            if (i != 0) continue;
            std::string_view value = p.value;
            // "80%" becomes 80 here; the named form keeps the sign, so "scale: 80%" is no integer
            // and stores 100.
            if (value.ends_with("%")) value.remove_suffix(1);
            scale(value);
        } else if (*p.key == "scale") {
            scale(p.value);
        } else if (*p.key == "shift") {
            // Shift, min and max take literals only; "$CC(1)" is no integer and gives the default.
            result.config["shiftValue"] = readInteger(p.value).value_or(0);
        } else if (*p.key == "min") {
            result.config["minValue"] = readInteger(p.value).value_or(0);
        } else if (*p.key == "max") {
            result.config["maxValue"] = readInteger(p.value).value_or(127);
        }
    }
    resolveSelfIndex(result);
    return result;
}

}  // namespace qv::dsl
