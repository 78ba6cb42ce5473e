/*
 * Supplies what a tool inherits when it overrides nothing. Events go on unchanged through the
 * chain whether the node is enabled or not, there are no ports and no configuration, and values,
 * triggers and resets have no effect.
 */
#include "Quorvane/engine/ToolProcessor.h"

#include "Quorvane/engine/ProcessorChain.h"

namespace qv {

ToolProcessor::~ToolProcessor() = default;

void ToolProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    chain.emit(event);
}
void ToolProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    chain.emit(event);
}
void ToolProcessor::setValue(std::optional<double>, std::string_view) {}
void ToolProcessor::trigger(std::string_view) {}
std::span<const ValuePort> ToolProcessor::valuePorts() const {
    return {};
}
std::span<const TriggerPort> ToolProcessor::triggerPorts() const {
    return {};
}
bool ToolProcessor::hasValueOutput() const {
    return false;
}
bool ToolProcessor::acceptsMultipleValueInputs() const {
    return false;
}
std::optional<ConfigData> ToolProcessor::exportConfig() const {
    return std::nullopt;
}
// Goes through the virtual first form, so a tool that overrides only that one gets its own
// configuration here too.
std::optional<ConfigData> ToolProcessor::exportConfig(const LiveDisplayValues&) const {
    return exportConfig();
}
void ToolProcessor::importConfig(const ConfigData&) {}
void ToolProcessor::reset() {}

}  // namespace qv
