// CanvasNode: one node of a studio's canvas. The canvas, its view and the
// node's layer hold the same object and edit it in place; writing a field
// notifies nobody (observers follow the canvas's node dictionary). Nodes have
// no equality: they are compared by id. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/engine/ValuePort.h"
#include "platform/base/UUID.h"

namespace qv {

class MIDIMessageFilter;
class ToolProcessor;

class CanvasNode {
public:
    // Enabled, not selected, with a filter that lets every message kind of
    // every channel of both MPE zones through.
    CanvasNode(UUID id, ToolType toolType, std::string name, CanvasPoint position, CanvasSize size, bool hasInput,
               bool hasOutput, bool hasValueOutput, std::vector<ValuePort> valueInputPorts,
               std::shared_ptr<ToolProcessor> processor);
    static std::shared_ptr<CanvasNode> make(UUID id, ToolType toolType, std::string name, CanvasPoint position,
                                            CanvasSize size, bool hasInput, bool hasOutput, bool hasValueOutput,
                                            std::vector<ValuePort> valueInputPorts,
                                            std::shared_ptr<ToolProcessor> processor);
    ~CanvasNode();
    CanvasNode(const CanvasNode&) = delete;
    CanvasNode& operator=(const CanvasNode&) = delete;

    const UUID& id() const { return id_; }
    ToolType toolType() const { return toolType_; }

    // The header title; unique on the canvas when the node is made.
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // The centre, in canvas points, y downwards.
    CanvasPoint position() const { return position_; }
    void setPosition(CanvasPoint p) { position_ = p; }
    CanvasSize size() const { return size_; }
    void setSize(CanvasSize s) { size_ = s; }
    // The node's own on/off flag as the canvas shows it.
    bool isEnabled() const { return isEnabled_; }
    void setEnabled(bool enabled) { isEnabled_ = enabled; }
    // Selection as last drawn; the canvas's selected ids are the truth.
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected) { isSelected_ = selected; }
    bool hasInput() const { return hasInput_; }
    void setHasInput(bool v) { hasInput_ = v; }
    bool hasOutput() const { return hasOutput_; }
    void setHasOutput(bool v) { hasOutput_ = v; }
    bool hasValueOutput() const { return hasValueOutput_; }
    void setHasValueOutput(bool v) { hasValueOutput_ = v; }
    // Named value inputs, in display order.
    const std::vector<ValuePort>& valueInputPorts() const { return valueInputPorts_; }
    void setValueInputPorts(std::vector<ValuePort> ports) { valueInputPorts_ = std::move(ports); }
    // What the node's message list shows; the object itself is observable.
    const std::shared_ptr<MIDIMessageFilter>& messageFilter() const { return messageFilter_; }
    // The processor the engine runs for this node; the same object the engine holds.
    const std::shared_ptr<ToolProcessor>& processor() const { return processor_; }
    void setProcessor(std::shared_ptr<ToolProcessor> processor) { processor_ = std::move(processor); }

private:
    const UUID id_;
    const ToolType toolType_;
    std::string name_;
    CanvasPoint position_;
    CanvasSize size_;
    bool isEnabled_ = true;
    bool isSelected_ = false;
    bool hasInput_;
    bool hasOutput_;
    bool hasValueOutput_;
    std::vector<ValuePort> valueInputPorts_;
    const std::shared_ptr<MIDIMessageFilter> messageFilter_;
    std::shared_ptr<ToolProcessor> processor_;
};

}  // namespace qv
