// Test helpers of the canvas view: rows of a fixed height, a control factory
// that hands them out, and nodes placed straight into a canvas state.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NodeControlFactory.h"
#include "Quorvane/controls/NodeControl.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Theme.h"

namespace qv::testing {

// A plain row of a given height that records what reaches it.
class FixedRowControl final : public NodeControl {
public:
    explicit FixedRowControl(double height) : height_(height), layer_(ui::Layer::make()) {
        layer_->setName("row");
        layer_->setBackgroundColor(ui::Theme::controlBackground());
        layer_->setCornerRadius(4);
    }
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return height_; }
    // Insets the layer by 6 on each side and leaves 2 points free below it, while height() still
    // reports the full height. A row of 68 laid out at width 200 gets a frame 188 wide and 66
    // high.
    void layout(double y, double width) override { layer_->setFrame({6, y, width - 12, height_ - 2}); }
    // Keeps a count as well as a copy of the last state, so a test can tell a repeated update with
    // equal contents from no update at all.
    void updateRuntime(const CanvasRuntimeStore::NodeState& state) override {
        ++runtimeUpdates;
        lastState = state;
    }
    int runtimeUpdates = 0;
    CanvasRuntimeStore::NodeState lastState;

private:
    double height_;
    std::shared_ptr<ui::Layer> layer_;
};

// One new control per height, in the order given.
inline std::vector<std::shared_ptr<NodeControl>> rows(std::initializer_list<double> heights) {
    std::vector<std::shared_ptr<NodeControl>> out;
    for (const double h : heights) out.push_back(std::make_shared<FixedRowControl>(h));
    return out;
}

// Rows by tool kind (none for kinds not listed).
class FixedRowFactory final : public NodeControlFactory {
public:
    // Read anew at each makeNodeControls call, so fill it before the node's controls are made; a
    // later change does not alter rows already handed out.
    std::map<ToolType, std::vector<double>> heights;
    // Counts calls, not rows: a kind without any heights counts too.
    int made = 0;
    std::vector<std::shared_ptr<NodeControl>> makeNodeControls(const std::shared_ptr<CanvasNode>& node,
                                                               const std::shared_ptr<EngineThread>&) override {
        ++made;
        std::vector<std::shared_ptr<NodeControl>> out;
        // Uses find because operator[] would insert an empty entry for a kind that is not listed.
        // Each call makes fresh controls, so no two nodes share a row.
        if (const auto it = heights.find(node->toolType()); it != heights.end())
            for (const double h : it->second) out.push_back(std::make_shared<FixedRowControl>(h));
        return out;
    }
    // These rows have no dynamic part: the signature is empty for any node and the refresh below
    // leaves the layer as it is.
    std::optional<std::int64_t> dynamicInlineControlSignature(const CanvasNode&) const override { return std::nullopt; }
    void refreshDynamicInlineControls(const std::shared_ptr<CanvasNode>&, NodeCALayer&,
                                      const std::shared_ptr<EngineThread>&) override {}
};

// Builds a node without adding it to a state. The id is random, so several nodes of one kind can
// coexist, and an empty name falls back to the type's display name.
inline std::shared_ptr<CanvasNode> makeNode(ToolType type, CanvasPoint position, CanvasSize size,
                                            std::vector<std::string> valuePorts = {}, std::string name = "") {
    std::vector<ValuePort> ports;
    // The given string fills both of the port's first two fields.
    for (auto& id : valuePorts) ports.push_back(ValuePort{id, id, {}});
    return CanvasNode::make(UUID::random(), type, name.empty() ? std::string(displayName(type)) : name, position, size,
                            true, true, !ports.empty() || type == ToolType::lfo, std::move(ports), nullptr);
}

// Adds the node to the state's dictionary and order.
inline std::shared_ptr<CanvasNode> placeNode(CanvasState& state, ToolType type, CanvasPoint position, CanvasSize size,
                                             std::vector<std::string> valuePorts = {}, std::string name = "") {
    auto node = makeNode(type, position, size, std::move(valuePorts), std::move(name));
    state.setNode(node);
    // Works on a copy of the order and hands it back whole; the new node goes last, after those
    // placed earlier.
    auto order = state.nodeOrder();
    order.push_back(node->id());
    state.setNodeOrder(std::move(order));
    return node;
}

// Does not look up either end here; the new id is returned so that the test can refer to the
// connection afterwards.
inline UUID placeWire(CanvasState& state, const UUID& from, const UUID& to) {
    const UUID id = UUID::random();
    state.setConnection(CanvasConnection{id, from, to});
    return id;
}

}  // namespace qv::testing
