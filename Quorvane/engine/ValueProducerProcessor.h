// ValueProducerProcessor: a tool that produces a number (constant, counter,
// data reader, logic, manipulator) and may feed value wires.
#pragma once

#include <functional>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv {

class ValueProducerProcessor : public ToolProcessor {
public:
    using ValueChangedHandler = std::function<void(double)>;

    // The value the tool produces now.
    virtual double currentValue() const = 0;

    // Called with each newly produced value; the graph installs it to forward
    // values along value wires. Held as a shared snapshot so that calling it
    // from a producer's thread takes no allocation.
    void setOnValueChanged(ValueChangedHandler handler) { onValueChanged_.replace(std::move(handler)); }
    bool hasOnValueChanged() const { return static_cast<bool>(*onValueChanged_.snapshot()); }
    // Calls the handler, if one is set, with no lock held.
    void notifyValueChanged(double value) const {
        const auto handler = onValueChanged_.snapshot();
        if (*handler) (*handler)(value);
    }

    bool hasValueOutput() const override { return true; }
    ValueProducerProcessor* asValueProducer() override { return this; }

protected:
    using ToolProcessor::ToolProcessor;

private:
    AtomicReference<ValueChangedHandler> onValueChanged_;
};

}  // namespace qv
