// NodeCALayer: the layer of one canvas node. A rounded card with a 28-point
// header (tool icon, name, header buttons), port dots on its edges, a thin
// live-value bar, a resize grip and the host of the node's inline controls.
// Geometry is in the layer's own space: origin at the node's top-left
// corner, y down. Main thread only; Qt-free.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasRuntimeStore.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/engine/ToolType.h"
#include "platform/base/UUID.h"
#include "platform/ui/Layer.h"

namespace qv {

class CanvasNode;
class NodeControl;
class NodeControlHost;

namespace ui {
class ShapeLayer;
class TextLayer;
}  // namespace ui

class NodeCALayer : public ui::Layer, public NodeControlLayer {
public:
    enum class HeaderButton { power, help, menu, filter, clear };

    static constexpr double kHeaderHeight = 28;
    static constexpr double kMinimumHeight = 32;

    static std::shared_ptr<NodeCALayer> make(const CanvasNode& node);
    ~NodeCALayer() override;
    const char* typeName() const override { return "NodeCALayer"; }
    bool drawsAsPlainLayer() const override { return true; }

    // Kinds the user can resize, and the one that resizes only sideways.
    static bool isResizableKind(ToolType type);
    static bool isHeaderMenuKind(ToolType type);
    // The message-list kind, recognised by its raw id.
    static bool isMonitorKind(ToolType type);
    // 28 + 4 + the rows' heights; 32 without rows.
    static double neededHeight(const std::vector<std::shared_ptr<NodeControl>>& controls);

    // Lays the node out and refreshes its looks, then pushes the runtime state.
    // May write the node's height when its controls need another one.
    void update(CanvasNode& node, const CanvasRuntimeStore::NodeState& runtime);
    void updateRuntime(const CanvasRuntimeStore::NodeState& runtime);
    // Replaces the control host with a new one holding `controls`.
    void installControls(std::vector<std::shared_ptr<NodeControl>> controls, std::optional<std::int64_t> signature);
    // Clears the host's rows and takes its container out of the card.
    void removeControls();
    std::optional<HeaderButton> headerButtonAt(ui::Point p) const;
    ui::Rect headerButtonFrame(HeaderButton button) const;
    void rebuildValueInputPorts(const CanvasNode& node);

    const UUID& nodeID() const { return nodeID_; }
    ToolType toolType() const { return toolType_; }
    bool isSelected() const { return isSelected_; }
    bool isEnabled() const { return isEnabled_; }
    bool isResizable() const override { return isResizable_; }
    bool horizontalOnlyResize() const { return horizontalOnlyResize_; }
    // The dispatcher's view of the layer.
    NodeControlHost* controlHost() const override { return controlHost_.get(); }
    std::optional<std::int64_t> dynamicInlineControlSignature() const override {
        return dynamicInlineControlSignature_;
    }
    void setDynamicInlineControlSignature(std::optional<std::int64_t> s) override {
        dynamicInlineControlSignature_ = s;
    }
    void installControlHost(NodeControlList controls, std::optional<std::int64_t> signature) override {
        installControls(std::move(controls), signature);
    }

    // The parts, for the canvas and its tests.
    ui::Layer& backgroundLayer() const { return *backgroundLayer_; }
    ui::ShapeLayer& selectionBorderLayer() const { return *selectionBorderLayer_; }
    ui::TextLayer& nameLayer() const { return *nameLayer_; }
    ui::Layer& iconLayer() const { return *iconLayer_; }
    ui::Layer& outputPortLayer() const { return *outputPortLayer_; }
    ui::Layer& inputPortLayer() const { return *inputPortLayer_; }
    ui::Layer& valueOutputPortLayer() const { return *valueOutputPortLayer_; }
    const std::vector<std::shared_ptr<ui::Layer>>& valueInputPortLayers() const { return valueInputPortLayers_; }
    ui::Layer& headerButtonLayer(HeaderButton button) const;
    ui::ShapeLayer& resizeHandleLayer() const { return *resizeHandleLayer_; }
    ui::Layer& liveValueBarLayer() const { return *liveValueBarLayer_; }
    ui::Layer& liveValueFillLayer() const { return *liveValueFillLayer_; }

private:
    explicit NodeCALayer(const CanvasNode& node);
    void setupLayers(const CanvasNode& node);
    void renderPowerSymbol();

    std::shared_ptr<ui::Layer> backgroundLayer_;
    std::shared_ptr<ui::ShapeLayer> selectionBorderLayer_;
    std::shared_ptr<ui::Layer> headerLayer_;
    std::shared_ptr<ui::Layer> iconLayer_;
    std::shared_ptr<ui::TextLayer> nameLayer_;
    std::shared_ptr<ui::Layer> outputPortLayer_;
    std::shared_ptr<ui::Layer> inputPortLayer_;
    std::shared_ptr<ui::Layer> valueOutputPortLayer_;
    std::vector<std::shared_ptr<ui::Layer>> valueInputPortLayers_;
    std::shared_ptr<ui::Layer> filterButtonLayer_;
    std::shared_ptr<ui::Layer> clearButtonLayer_;
    std::shared_ptr<ui::Layer> helpButtonLayer_;
    std::shared_ptr<ui::Layer> menuButtonLayer_;
    std::shared_ptr<ui::Layer> powerButtonLayer_;
    std::shared_ptr<ui::ShapeLayer> resizeHandleLayer_;
    std::shared_ptr<ui::Layer> liveValueBarLayer_;
    std::shared_ptr<ui::Layer> liveValueFillLayer_;
    std::unique_ptr<NodeControlHost> controlHost_;
    std::optional<std::int64_t> dynamicInlineControlSignature_;
    UUID nodeID_;
    ToolType toolType_;
    bool isSelected_ = false;
    bool isEnabled_ = true;
    bool isResizable_ = false;
    bool horizontalOnlyResize_ = false;
};

}  // namespace qv
