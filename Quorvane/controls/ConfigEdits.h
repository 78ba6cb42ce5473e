// The one road from a control to a tool's configuration: copy the record,
// change one field, encode the whole record and post it to the studio's
// engine thread, which imports it. Only the write-back form also stores the
// record as the configuration in force.
//
// Quick edits of different fields must not undo each other, so an edit
// starts from the node's pending record: the newest one posted for that node
// that the configuration in force has not caught up with. Records go once
// the configuration in force equals one of them (those up to it), and all of
// them when it is replaced from elsewhere (a load, an undo, a new
// processor). Check marks read the same "configuration as last set".
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "platform/base/UUID.h"

namespace qv {

class EngineThread;

// What a change handler captures: the node's processor and the studio's
// engine (both strong, the engine optional) and the node's id.
template <typename Processor>
struct NodeEditContext {
    std::shared_ptr<Processor> processor;
    std::shared_ptr<EngineThread> engine;
    UUID nodeID;
};

// Pushes the command and wakes the engine. Nothing without an engine.
void postEngineCommand(EngineCommand command, EngineCommandSink* engine);
template <typename Engine>
void postEngineCommand(EngineCommand command, const std::shared_ptr<Engine>& engine) {
    postEngineCommand(std::move(command), static_cast<EngineCommandSink*>(engine.get()));
}

// An identifier-only command (reset, clear, step, randomise) for the node.
template <typename Case, typename Engine>
void postNodeCommand(const std::shared_ptr<Engine>& engine, const UUID& nodeID) {
    if (!engine) return;
    postEngineCommand(EngineCommand(Case{nodeID}), engine);
}

// The name the panels use for the same post: a command whose only payload
// is the node's id.
template <typename Case, typename Engine>
void postNodeOnlyCommand(const std::shared_ptr<Engine>& engine, const UUID& nodeID) {
    postNodeCommand<Case>(engine, nodeID);
}

// Conversions of a control's value into a field. Each gives none for NaN
// (the edit then posts nothing); infinities and values outside the field's
// type saturate before any integer conversion.
namespace edit {

// Truncation toward zero into an integer field.
template <typename Int>
std::optional<Int> truncated(double v) {
    static_assert(std::is_integral_v<Int>);
    if (std::isnan(v)) return std::nullopt;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(std::trunc(v));
}

// Nearest whole number (halves away from zero), then clamped into lo...hi.
inline std::optional<std::int64_t> nearestClamped(double v, std::int64_t lo, std::int64_t hi) {
    auto r = safe::roundToInt(v);
    if (!r) return std::nullopt;
    return *r < lo ? lo : (*r > hi ? hi : *r);
}

// An integer clamped into lo...hi, for a UInt8 field.
inline std::uint8_t clampedUInt8(std::int64_t v, std::uint8_t lo, std::uint8_t hi) {
    return static_cast<std::uint8_t>(v < lo ? lo : (v > hi ? hi : v));
}

// A picker index into a UInt8 field (saturating; pickers report their own indexes).
inline std::uint8_t indexToUInt8(std::int64_t index) {
    return static_cast<std::uint8_t>(index < 0 ? 0 : (index > 255 ? 255 : index));
}

// Sets or clears one bit of a mask, keeping every other bit.
inline std::uint8_t maskBit(std::uint8_t mask, std::uint8_t bit, bool on) {
    return on ? static_cast<std::uint8_t>(mask | bit) : static_cast<std::uint8_t>(mask & ~bit);
}

inline std::optional<double> doubleStored(double v) {
    if (std::isnan(v)) return std::nullopt;
    return v;
}

}  // namespace edit

namespace detail {

struct PendingConfigsBase {
    virtual ~PendingConfigsBase() = default;
    std::weak_ptr<const ToolProcessor> processor;
};

template <typename Config>
struct PendingConfigs final : PendingConfigsBase {
    Config inForce;               // the configuration in force when last looked at
    std::vector<Config> records;  // posted, oldest first
};

// Kept only while a node has records pending.
std::unordered_map<UUID, std::unique_ptr<PendingConfigsBase>>& pendingConfigs();

// Decodes a record the way the processor's import does, without storing
// it. The decoder is the processor's own protected one; reaching it through
// a member pointer named from a derived class keeps the processors' shared
// header (and everything built on it) untouched.
template <typename Config, typename Base>
struct ConfigDecoding : ConfiguredProcessor<Config, Base> {
    static Result<Config> decode(const ConfiguredProcessor<Config, Base>& processor, const ConfigData& data) {
        return (processor.*&ConfigDecoding::decodeConfig)(data);
    }
};

template <typename Config, typename Base>
Result<Config> decodeConfiguration(const ConfiguredProcessor<Config, Base>& processor, const ConfigData& data) {
    return ConfigDecoding<Config, Base>::decode(processor, data);
}

inline bool sameProcessor(const std::weak_ptr<const ToolProcessor>& a, const ToolProcessor* b) {
    auto locked = a.lock();
    return locked && locked.get() == b;
}

// The node's pending records after dropping those the configuration in
// force has caught up with; null when none remain.
template <typename Processor>
PendingConfigs<typename Processor::ConfigType>* reconcilePending(const Processor& processor, const UUID& nodeID,
                                                                 const typename Processor::ConfigType& inForce) {
    using Config = typename Processor::ConfigType;
    auto& all = pendingConfigs();
    const auto it = all.find(nodeID);
    if (it == all.end()) return nullptr;
    auto* pending = dynamic_cast<PendingConfigs<Config>*>(it->second.get());
    if (!pending || !sameProcessor(pending->processor, &processor)) {
        all.erase(it);  // a new processor for the node
        return nullptr;
    }
    auto& records = pending->records;
    std::size_t caughtUp = 0;
    for (std::size_t i = records.size(); i > 0; --i) {
        if (records[i - 1] == inForce) {
            caughtUp = i;
            break;
        }
    }
    if (caughtUp > 0) {
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(caughtUp));
        pending->inForce = inForce;
    } else if (!(inForce == pending->inForce)) {
        records.clear();  // replaced from elsewhere: load, undo
    }
    if (records.empty()) {
        all.erase(it);
        return nullptr;
    }
    return pending;
}

}  // namespace detail

// The configuration as last set for the node: its newest pending record,
// else the configuration in force.
template <typename Processor>
typename Processor::ConfigType configurationAsLastSet(const Processor& processor, const UUID& nodeID) {
    auto inForce = processor.configuration();
    if (auto* pending = detail::reconcilePending(processor, nodeID, inForce)) return pending->records.back();
    return inForce;
}

// Drops the node's pending records (the node went away).
void forgetPendingConfigEdits(const UUID& nodeID);

// The records a panel of this program posted, remembered by their bytes, so
// that the configuration they lead to is not taken for a change made
// elsewhere (which rebuilds the panel to show it). Every edit below notes its
// record; a row whose edit changes fields it does not show itself (a preset)
// forgets them, so the panel is rebuilt to show the whole record.
void noteOwnConfigEdit(const UUID& nodeID, const ConfigData& encoded);
// Whether `encoded` is one of those records; it and the older ones are then dropped.
bool takeOwnConfigEdit(const UUID& nodeID, const ConfigData& encoded);
void forgetOwnConfigEdits(const UUID& nodeID);

// Records at most this many unapplied edits per node (an engine that never
// drains them must not grow the list without end); the oldest go first.
inline constexpr std::size_t kMaxPendingConfigEdits = 64;

// The configuration edit. `change` sets one field of the copy; it may answer
// false (a NaN value) to post nothing. Encoding failure posts nothing too.
// Answers whether a command was posted.
template <typename Processor, typename Engine, typename Change>
bool postConfigEdit(const std::shared_ptr<Processor>& processor, const std::shared_ptr<Engine>& engine,
                    const UUID& nodeID, Change&& change, bool needsRebuild) {
    using Config = typename Processor::ConfigType;
    if (!processor) return false;
    const Config inForce = processor->configuration();
    auto* pending = detail::reconcilePending(*processor, nodeID, inForce);
    Config copy = pending ? pending->records.back() : inForce;
    if constexpr (std::is_same_v<std::invoke_result_t<Change&, Config&>, bool>) {
        if (!change(copy)) return false;
    } else {
        change(copy);
    }
    auto encoded = processor->encodeConfiguration(copy);
    if (!encoded) return false;
    if (!engine) return false;
    if (!pending) {
        auto fresh = std::make_unique<detail::PendingConfigs<Config>>();
        fresh->processor = std::static_pointer_cast<const ToolProcessor>(processor);
        fresh->inForce = inForce;
        pending = fresh.get();
        detail::pendingConfigs()[nodeID] = std::move(fresh);
    }
    if (pending->records.size() >= kMaxPendingConfigEdits) pending->records.erase(pending->records.begin());
    pending->records.push_back(std::move(copy));
    noteOwnConfigEdit(nodeID, *encoded);
    postEngineCommand(
        EngineCommand(EngineCommand::ApplyToolConfigData{nodeID, std::move(encoded).value(), needsRebuild}), engine);
    return true;
}

// The write-back form: the same record is also decoded back and stored as
// the configuration in force at once (a failed decode stores nothing but
// still posts); without an engine it is stored and nothing is posted. The
// stored record includes every pending one, so those go. Answers whether a
// command was posted.
template <typename Processor, typename Engine, typename Change>
bool postWriteBackConfigEdit(const std::shared_ptr<Processor>& processor, const std::shared_ptr<Engine>& engine,
                             const UUID& nodeID, Change&& change, bool needsRebuild) {
    using Config = typename Processor::ConfigType;
    if (!processor) return false;
    Config copy = configurationAsLastSet(*processor, nodeID);
    if constexpr (std::is_same_v<std::invoke_result_t<Change&, Config&>, bool>) {
        if (!change(copy)) return false;
    } else {
        change(copy);
    }
    auto encoded = processor->encodeConfiguration(copy);
    if (!encoded) return false;
    noteOwnConfigEdit(nodeID, *encoded);
    if (auto decoded = detail::decodeConfiguration(*processor, *encoded)) {
        processor->modifyConfiguration([&decoded](Config& c) { c = std::move(decoded).value(); });
        forgetPendingConfigEdits(nodeID);
    }
    if (!engine) return false;
    postEngineCommand(
        EngineCommand(EngineCommand::ApplyToolConfigData{nodeID, std::move(encoded).value(), needsRebuild}), engine);
    return true;
}

template <typename Processor, typename Change>
bool postWriteBackConfigEdit(const NodeEditContext<Processor>& context, Change&& change, bool needsRebuild = false) {
    return postWriteBackConfigEdit(context.processor, context.engine, context.nodeID, std::forward<Change>(change),
                                   needsRebuild);
}

// The forwarders between a control's change closure and a builder's change
// function: they unpack the captured context and pass the value unconverted,
// in each function form's own argument order.
template <typename Processor, typename Function>
void callNodeConfigClosureWithInt(const NodeEditContext<Processor>& context, std::int64_t value, Function&& f) {
    f(value, context.processor, context.engine, context.nodeID);
}
template <typename Processor, typename Function>
void callNodeConfigClosureWithDouble(const NodeEditContext<Processor>& context, double value, Function&& f) {
    f(context.processor, context.engine, context.nodeID, value);
}
template <typename Processor, typename Function>
void callNodeConfigClosureWithBool(const NodeEditContext<Processor>& context, bool value, Function&& f) {
    f(value, context.processor, context.engine, context.nodeID);
}
template <typename Processor, typename Function>
void callNodeActionClosure(const NodeEditContext<Processor>& context, Function&& f) {
    f(context.engine, context.nodeID, context.processor);
}

template <typename Processor, typename Change>
bool postConfigEdit(const NodeEditContext<Processor>& context, Change&& change, bool needsRebuild = false) {
    return postConfigEdit(context.processor, context.engine, context.nodeID, std::forward<Change>(change),
                          needsRebuild);
}

// The run buttons' edit: negates isArmed and asks for a rebuild.
template <typename Processor>
bool postRunToggle(const NodeEditContext<Processor>& context) {
    return postConfigEdit(
        context, [](auto& config) { config.isArmed = !config.isArmed; }, true);
}

}  // namespace qv
