// AnswerToStudio: turns a decoded assistant answer into a proposed one-studio
// document, either from compiled graph text or from the answer's explicit node
// and connection lists; checks graph text before it is compiled; and writes
// the one-line change summary shown to the user.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Quorvane/assistant/ConfigValue.h"
#include "Quorvane/assistant/DSLCompiler.h"
#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/ModularDocument.h"
#include "platform/base/Result.h"

namespace qv {

class Modular;

// One configuration value of an answer's node; there is no object case.
struct JSONValue {
    using Array = std::vector<JSONValue>;
    std::variant<std::int64_t, double, std::string, bool, Array, std::monostate> value;

    // The plain value: integers stay integers, arrays convert at any depth.
    ConfigValue anyValue() const;
    bool operator==(const JSONValue&) const = default;
};

struct AIModular {
    struct Node {
        std::string toolType;  // a ToolType raw id
        std::optional<std::map<std::string, JSONValue, std::less<>>> config;
        bool operator==(const Node&) const = default;
    };
    struct Connection {
        std::int64_t from = 0;
        std::int64_t to = 0;
        bool operator==(const Connection&) const = default;
    };
    struct ValueConnection {
        std::int64_t from = 0;
        std::int64_t to = 0;
        std::string portID;
        bool operator==(const ValueConnection&) const = default;
    };

    std::optional<std::string> name;
    std::optional<std::vector<Node>> nodes;
    std::optional<std::vector<Connection>> connections;
    std::optional<std::vector<ValueConnection>> valueConnections;
    std::optional<std::string> dsl;
    std::string explanation;
    std::optional<bool> refused;
    std::optional<std::string> action;

    bool operator==(const AIModular&) const = default;
};

// Error codes of the two builders, carried in Error::code.
enum class AnswerErrorCode : int { invalidToolType = 1, invalidConnection = 2 };

// The name generated nodes of this kind carry (not always the palette's).
std::string_view defaultNodeName(ToolType type);

// The message of the first broken rule of the graph text, or none.
std::optional<std::string> validateDSL(std::string_view text);

// One position per node: MIDI-connected nodes in a serpentine grid by depth,
// Constant, Manipulator and Logic nodes under the node they feed.
std::vector<CanvasPoint> layoutPositions(const std::vector<std::string>& toolTypes,
                                         const std::vector<DSLConnection>& connections,
                                         const std::vector<DSLValueConnection>& valueConnections);

// Fails with invalidToolType for a raw id that names no kind; connections
// naming no node, or a node to itself, are left out.
Result<ModularDocument> documentFromCompiled(const DSLCompileResult& result, std::string_view name);
// Fails with invalidToolType or invalidConnection; nothing is built then.
Result<ModularDocument> documentFromNodes(const AIModular& answer);

// The change against the current studio in one line. Main thread: reads the
// studio's graph. `compiledKinds` are the compiled nodes' raw ids on the
// graph-text path.
std::string changeSummary(const AIModular& answer, const Modular* current,
                          const std::optional<std::vector<std::string>>& compiledKinds);

}  // namespace qv
