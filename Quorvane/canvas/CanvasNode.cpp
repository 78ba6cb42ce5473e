/*
 * Builds the node objects that a canvas shares with its view and layer. make allocates the node
 * and its reference count together and passes its arguments on to the constructor, moving the
 * name, ports and processor instead of copying them. The constructor gives each node a message
 * filter of its own, while the enabled and selected flags start from the defaults in the class.
 */
#include "Quorvane/canvas/CanvasNode.h"

#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/midi/MIDIMessageFilter.h"

namespace qv {

// The id, the tool type and the filter pointer are const members, so this list is the one place
// they can be set.
CanvasNode::CanvasNode(UUID id, ToolType toolType, std::string name, CanvasPoint position, CanvasSize size,
                       bool hasInput, bool hasOutput, bool hasValueOutput, std::vector<ValuePort> valueInputPorts,
                       std::shared_ptr<ToolProcessor> processor)
    : id_(id),
      toolType_(toolType),
      name_(std::move(name)),
      position_(position),
      size_(size),
      hasInput_(hasInput),
      hasOutput_(hasOutput),
      hasValueOutput_(hasValueOutput),
      valueInputPorts_(std::move(valueInputPorts)),
      messageFilter_(MIDIMessageFilter::create()),
      processor_(std::move(processor)) {}

CanvasNode::~CanvasNode() = default;

std::shared_ptr<CanvasNode> CanvasNode::make(UUID id, ToolType toolType, std::string name, CanvasPoint position,
                                             CanvasSize size, bool hasInput, bool hasOutput, bool hasValueOutput,
                                             std::vector<ValuePort> valueInputPorts,
                                             std::shared_ptr<ToolProcessor> processor) {
    return std::make_shared<CanvasNode>(id, toolType, std::move(name), position, size, hasInput, hasOutput,
                                        hasValueOutput, std::move(valueInputPorts), std::move(processor));
}

}  // namespace qv
