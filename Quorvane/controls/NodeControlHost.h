// NodeControlHost: the column of controls of one node or tool chip. Owns the
// controls and their layers in one clipping container, stacks them from y 2
// without gaps, routes presses (first to last), menus (last to first) and
// releases, and tells the controls which value port is hovered. A plain
// object of the main thread; a control holds no reference to its host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "platform/ui/core/Events.h"

namespace qv {

class NodeControlHost {
public:
    static constexpr double kTopInset = 2;
    static constexpr double kPressReleaseDelay = 0.12;

    NodeControlHost();
    ~NodeControlHost();
    NodeControlHost(const NodeControlHost&) = delete;
    NodeControlHost& operator=(const NodeControlHost&) = delete;

    const std::shared_ptr<ui::Layer>& containerLayer() const { return containerLayer_; }
    const std::vector<std::shared_ptr<NodeControl>>& controls() const { return controls_; }
    const std::shared_ptr<NodeControl>& activeControl() const { return activeControl_; }
    const std::optional<std::string>& hoveredValuePortID() const { return hoveredValuePortID_; }

    void setControls(std::vector<std::shared_ptr<NodeControl>> controls);
    void removeAllControls();
    // The node body's size, in host coordinates.
    void layout(ui::Size size);

    bool mouseDown(ui::Point at, int clickCount);
    void mouseUp(ui::Point at);
    std::shared_ptr<ui::Menu> contextMenu(ui::Point at);
    void setHoveredValuePortID(std::optional<std::string> portID);
    // Hands every control the node's live state, the same way wherever the
    // controls are shown (canvas node or tool chip): the running state to
    // the rows that show it (display value "isRunning" at least 0.5), the
    // runtime update, then each MIDI-learn decoration its port's live value.
    void updateRuntime(const CanvasRuntimeStore::NodeState& runtime);

private:
    void applyHoveredValuePort();

    std::shared_ptr<ui::Layer> containerLayer_;
    std::vector<std::shared_ptr<NodeControl>> controls_;
    std::shared_ptr<NodeControl> activeControl_;
    std::optional<std::string> hoveredValuePortID_;
};

}  // namespace qv
