// DSLCompiler: compiles the graph text of an assistant answer into plain lists
// of nodes (tool kinds and configurations), MIDI connections and value
// connections, addressed by node index. The only error is an unknown node
// keyword; every other malformed text falls back to defaults. Work and output
// are linear in the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Quorvane/assistant/ConfigValue.h"
#include "Quorvane/assistant/DSLText.h"

namespace qv {

struct DSLCompiledNode {
    std::string toolType;  // a ToolType raw value
    ConfigDictionary config;
    bool operator==(const DSLCompiledNode&) const = default;
};

struct DSLConnection {
    std::size_t from = 0;
    std::size_t to = 0;
    bool operator==(const DSLConnection&) const = default;
};

struct DSLValueConnection {
    std::size_t from = 0;
    std::size_t to = 0;
    std::string portID;
    bool operator==(const DSLValueConnection&) const = default;
};

struct DSLCompileResult {
    std::vector<DSLCompiledNode> nodes;
    std::vector<DSLConnection> connections;
    std::vector<DSLValueConnection> valueConnections;
    std::string name = "AI Studio";
    bool operator==(const DSLCompileResult&) const = default;
};

// What a parameter compiler returns. Indices are local: a position in
// `nodes`, or nodes.size() for the node being compiled.
struct CompiledParams {
    ConfigDictionary config;
    std::vector<DSLCompiledNode> nodes;
    std::vector<DSLConnection> connections;
    std::vector<DSLValueConnection> valueConnections;
    bool operator==(const CompiledParams&) const = default;
};

class DSLCompiler {
public:
    using Param = dsl::Param;

    // The one error: a node name that is no keyword, as written (trimmed).
    struct CompilerError {
        std::string unknownNode;
        std::string errorDescription() const;
        bool operator==(const CompilerError&) const = default;
    };

    // A value or the compile error that stopped it.
    template <typename T>
    class Outcome {
    public:
        Outcome(T value) : data_(std::move(value)) {}              // NOLINT: implicit by design
        Outcome(CompilerError error) : data_(std::move(error)) {}  // NOLINT
        bool ok() const { return data_.index() == 0; }
        // Preconditions: ok() for value(), !ok() for error().
        const T& value() const { return std::get<0>(data_); }
        const CompilerError& error() const { return std::get<1>(data_); }

    private:
        std::variant<T, CompilerError> data_;
    };
    // Empty success of the steps that only append to the lists.
    struct Done {};

    Outcome<DSLCompileResult> compile(std::string_view text);

    Outcome<Done> compileStatement(std::string_view statement);
    // Compiles one node expression connected from `previous`; returns its index.
    Outcome<std::size_t> compileNode(std::string_view text, std::optional<std::size_t> previous);
    Outcome<Done> compileSplitBlock(std::string_view block, std::optional<std::size_t> previous);
    Outcome<Done> compileGateBlock(std::string_view block, std::optional<std::size_t> previous);
    void applyAutoWiring();

    // The block starting at piece `start`, joined with the following pieces
    // while it opens more braces than it closes; and the pieces used (>= 1).
    static std::pair<std::string, std::size_t> joinOpenBlock(const std::vector<std::string>& pieces, std::size_t start);

    const std::vector<DSLCompiledNode>& nodes() const { return nodes_; }
    const std::vector<DSLConnection>& connections() const { return connections_; }
    const std::vector<DSLValueConnection>& valueConnections() const { return valueConnections_; }

private:
    // Compiles the non-empty segments of a block branch, the first from `from`.
    Outcome<Done> compileBranch(std::string_view branch, std::size_t from);
    std::size_t appendNode(std::string toolType, ConfigDictionary config, std::optional<std::size_t> from);

    std::vector<DSLCompiledNode> nodes_;
    std::vector<DSLConnection> connections_;
    std::vector<DSLValueConnection> valueConnections_;
};

}  // namespace qv
