// Parameter forms of the graph text: the result every parameter compiler
// returns, the transpose and velocity compilers, how a value source folds into
// a node's auxiliary nodes, and the note and scale name tables.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/assistant/DSLCompiler.h"

namespace qv::dsl {

using NameRow = std::pair<std::string_view, std::int64_t>;
extern const std::array<NameRow, 17> noteNameTable;
extern const std::array<NameRow, 10> scaleNameTable;

// Trimmed, then exact and case-sensitive: " F# " is 6, "f#" none.
std::optional<std::int64_t> pitchClassForNoteName(std::string_view name);
// Lower-cased, not trimmed: "Harmonic_Minor" is 2, " major" none.
std::optional<std::int64_t> scaleTypeForName(std::string_view name);

// Stands for the node being compiled while value sources are still being
// folded; resolveSelfIndex gives it its final local index.
inline constexpr std::size_t kSelfIndex = static_cast<std::size_t>(-1);

// Appends the value source `text` (beginning with "$") to `params`: its source
// and chain as auxiliary nodes wired through "inputA", the last one feeding
// `portID` of the node being compiled (kSelfIndex).
void foldValueSource(CompiledParams& params, std::string_view text, std::string_view portID,
                     std::optional<std::pair<double, double>> range);
// Replaces kSelfIndex by the number of auxiliary nodes, the node's own local index.
void resolveSelfIndex(CompiledParams& params);

CompiledParams compileTransposeParams(const std::vector<Param>& params);
CompiledParams compileVelocityParams(const std::vector<Param>& params);

}  // namespace qv::dsl
