// What the panel builders share: the exact-class check, the one-field edits
// each change handler performs, and the conversions of stored values into
// the rows' values. Included by the builders' sources only.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/engine/EngineThread.h"

namespace qv::panels {

using Controls = std::vector<std::shared_ptr<NodeControl>>;

// The context of a panel whose processor is exactly `Processor`, or none.
// The classes are final, so a successful cast is the exact class.
template <typename Processor>
std::optional<NodeEditContext<Processor>> contextFor(const std::shared_ptr<ToolProcessor>& processor,
                                                     const UUID& nodeID, const std::shared_ptr<EngineThread>& engine) {
    auto exact = std::dynamic_pointer_cast<Processor>(processor);
    if (!exact) return std::nullopt;
    return NodeEditContext<Processor>{std::move(exact), engine, nodeID};
}

// Sets one field of the configuration to `value` (Int, Bool and Double
// stored), needsRebuild false. Every stepper, toggle and picker edit.
template <typename Processor, typename Field, typename Value>
void postFieldEdit(const NodeEditContext<Processor>& context, Field Processor::ConfigType::*field, Value value) {
    postConfigEdit(context,
                   [field, value](typename Processor::ConfigType& c) { c.*field = static_cast<Field>(value); });
}

// A slider value truncated toward zero into an integer field; NaN posts
// nothing.
template <typename Processor, typename Field>
void postTruncatedEdit(const NodeEditContext<Processor>& context, Field Processor::ConfigType::*field, double value) {
    postConfigEdit(context, [field, value](typename Processor::ConfigType& c) {
        const auto v = edit::truncated<Field>(value);
        if (!v) return false;
        c.*field = *v;
        return true;
    });
}

// A stored option index as a picker's index; out of the list shows "—".
inline int pickerIndex(std::int64_t stored) {
    return static_cast<int>(stored < INT_MIN ? INT_MIN : (stored > INT_MAX ? INT_MAX : stored));
}

// The position of `value` in `table`, or `fallback` when it is not there.
template <std::size_t N>
int indexIn(const std::int64_t (&table)[N], std::int64_t value, int fallback) {
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == value) return static_cast<int>(i);
    return fallback;
}

// The table entry of a picked index, limited to the table.
template <std::size_t N>
std::int64_t entryFor(const std::int64_t (&table)[N], int index) {
    const int last = static_cast<int>(N) - 1;
    return table[index < 0 ? 0 : (index > last ? last : index)];
}

}  // namespace qv::panels
