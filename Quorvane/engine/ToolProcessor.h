// ToolProcessor: the interface every tool of a studio implements.
//
// Processors are shared between the engine thread, which drives them, and the
// user interface, which reads their configuration, ports and state. The
// engine thread calls process, processBypassed, reset, trigger and
// importConfig; `isEnabled` is also read on MIDI and timer threads, hence atomic.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string_view>

#include "Quorvane/engine/ConfigData.h"
#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/engine/TriggerPort.h"
#include "Quorvane/engine/ValuePort.h"
#include "platform/base/UUID.h"

namespace qv {

class ProcessorChain;
class GeneratorProcessor;
class ValueProducerProcessor;

class ToolProcessor {
public:
    virtual ~ToolProcessor();
    ToolProcessor(const ToolProcessor&) = delete;
    ToolProcessor& operator=(const ToolProcessor&) = delete;

    // The processor's own identity (not the node's), random at creation.
    const UUID& id() const { return id_; }
    // Fixed for the life of the processor.
    ToolType toolType() const { return toolType_; }

    // Whether the node processes; a new processor starts enabled.
    bool isEnabled() const { return isEnabled_.load(std::memory_order_acquire); }
    // Engine thread: switching a node also tells the tool, so one that runs
    // on its own (a clock) or keeps state (a toggle) can react.
    void setEnabled(bool enabled) {
        isEnabled_.store(enabled, std::memory_order_release);
        enabledDidChange(enabled);
    }
    // Called by setEnabled after the flag changed. Default: nothing.
    virtual void enabledDidChange(bool /*enabled*/) {}

    // One event that reached the enabled node. Output goes through `chain`,
    // keeping the batch marker. Default: emit the event unchanged.
    virtual void process(const MIDIEvent& event, ProcessorChain& chain);
    // Same, while the node is disabled. Default: emit the event unchanged, so
    // a disabled node is transparent.
    virtual void processBypassed(const MIDIEvent& event, ProcessorChain& chain);

    // A number (or its withdrawal, none) arriving at a value port. Unknown
    // ports have no effect. Default: nothing.
    virtual void setValue(std::optional<double> value, std::string_view portID);
    // Fires a trigger port. Default: nothing.
    virtual void trigger(std::string_view portID);

    // The kind's fixed port tables. Default: none.
    virtual std::span<const ValuePort> valuePorts() const;
    virtual std::span<const TriggerPort> triggerPorts() const;

    // True for the five value producers only.
    virtual bool hasValueOutput() const;
    // True where one value port may take several value wires.
    virtual bool acceptsMultipleValueInputs() const;

    // The configuration as JSON; none for tools without configuration.
    virtual std::optional<ConfigData> exportConfig() const;
    // The configuration as a saved document stores it, given the node's live
    // display values. Default: the first form.
    virtual std::optional<ConfigData> exportConfig(const LiveDisplayValues& liveDisplayValues) const;
    // Replaces the configuration from JSON; what does not decode is refused
    // whole and silently. Default: ignore the bytes.
    virtual void importConfig(const ConfigData& data);

    // Clears runtime state, leaving the configuration. Default: nothing.
    virtual void reset();

    // The refinements, without a dynamic cast at the call site.
    virtual GeneratorProcessor* asGenerator() { return nullptr; }
    virtual ValueProducerProcessor* asValueProducer() { return nullptr; }

protected:
    explicit ToolProcessor(ToolType type, UUID id = UUID::random()) : id_(id), toolType_(type) {}

private:
    const UUID id_;
    const ToolType toolType_;
    std::atomic<bool> isEnabled_{true};
};

}  // namespace qv
