// ModularDSLSerializer: writes a studio's graph as graph text for the
// assistant to read: chains from the roots, forks as bracketed groups, nodes
// on cycles one per line, each node as its tool's form with the parameters its
// configuration holds. Value producers (Manipulator, Logic) are left out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Quorvane/assistant/ConfigValue.h"
#include "Quorvane/session/ModularGraphSnapshot.h"

namespace qv {

class ModularDSLSerializer {
public:
    explicit ModularDSLSerializer(ModularGraphSnapshot graph);

    // Lines joined with "\n", no trailing line feed; empty for an empty graph.
    std::string serialize();

    // Configuration readings, each with its default for absent or unusable values.
    static std::int64_t intValue(const ConfigDictionary& config, std::string_view key, std::int64_t fallback);
    static bool boolValue(const ConfigDictionary& config, std::string_view key, bool fallback);
    static double decimalValue(const ConfigDictionary& config, std::string_view key, double fallback);
    static std::string divisionName(std::int64_t ticksPerStep);
    static std::string noteName(std::int64_t note);
    // A node's configuration; empty when absent or not a JSON object.
    static ConfigDictionary decodeConfig(const std::optional<std::vector<std::uint8_t>>& data);

    std::string nodeText(const ModularGraphNodeSnapshot& node) const;
    std::string toolForm(const ModularGraphNodeSnapshot& node) const;

private:
    std::string chainText(const UUID& start);
    std::string valueSourceText(const UUID& node, std::string_view port) const;
    static std::string dataReaderExpression(const ConfigDictionary& config);
    static std::string counterExpression(const ConfigDictionary& config);
    bool excluded(const UUID& id) const;

    ModularGraphSnapshot graph_;
    std::unordered_map<UUID, std::vector<UUID>> successors_;
    std::unordered_set<UUID> visited_;
};

}  // namespace qv
