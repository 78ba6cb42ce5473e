// NodeControlFactory: where the canvas gets a node's inline control rows.
// The scene pass asks it for the rows of a new node, for the signature of the
// configuration that shapes them, and to rebuild them when that changed; the
// dispatcher of the controls stands behind it in the application, and tests
// give it rows of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qv {

class CanvasNode;
class EngineThread;
class NodeCALayer;
class NodeControl;

class NodeControlFactory {
public:
    virtual ~NodeControlFactory() = default;
    virtual std::vector<std::shared_ptr<NodeControl>> makeNodeControls(const std::shared_ptr<CanvasNode>& node,
                                                                       const std::shared_ptr<EngineThread>& engine) = 0;
    // None for kinds whose rows do not depend on their configuration.
    virtual std::optional<std::int64_t> dynamicInlineControlSignature(const CanvasNode& node) const = 0;
    // Rebuilds the rows when the signature differs from the layer's.
    virtual void refreshDynamicInlineControls(const std::shared_ptr<CanvasNode>& node, NodeCALayer& layer,
                                              const std::shared_ptr<EngineThread>& engine) = 0;
};

// The factory of the application: the control dispatcher.
std::shared_ptr<NodeControlFactory> makeDefaultNodeControlFactory();

}  // namespace qv
