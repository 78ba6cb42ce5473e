/*
 * Keeps a vertical run of controls and passes input and state to them, finding out by dynamic_cast
 * which optional interfaces each one implements. Replacing the list carries view state over, tears
 * the old controls down, attaches the new layers and reapplies the hovered port. Frames come only
 * from layout, which has to follow a replacement before hit testing can match the new rows. A
 * press that a control accepts makes it the active one until the next release, next accepted press
 * or removal.
 */
#include "Quorvane/controls/NodeControlHost.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

#include "platform/ui/Layer.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

namespace {
// Turns a host point into one relative to the control's frame: {10, 5} in a frame at {0, 2}
// becomes {10, 3}.
ui::Point local(ui::Point p, ui::Rect frame) {
    return {p.x - frame.origin.x, p.y - frame.origin.y};
}
}  // namespace

NodeControlHost::NodeControlHost() : containerLayer_(ui::Layer::make()) {
    containerLayer_->setName("NodeControlHost");
    containerLayer_->setMasksToBounds(true);
}

NodeControlHost::~NodeControlHost() {
    removeAllControls();
}

// Pairs old and new controls by index, so state survives only where position and exact type both
// match; extra entries on the longer side are ignored. Groups recurse into their children by the
// same rule.
void carryViewState(const std::vector<std::shared_ptr<NodeControl>>& from,
                    const std::vector<std::shared_ptr<NodeControl>>& to) {
    const std::size_t n = std::min(from.size(), to.size());
    for (std::size_t i = 0; i < n; ++i) {
        NodeControl* old = from[i].get();
        NodeControl* fresh = to[i].get();
        // Equal dynamic types are what let the reference cast below succeed without its own check.
        if (!old || !fresh || old == fresh || typeid(*old) != typeid(*fresh)) continue;
        if (auto* carrying = dynamic_cast<ViewStateCarrying*>(old))
            if (auto state = carrying->viewState()) dynamic_cast<ViewStateCarrying&>(*fresh).restoreViewState(state);
        auto* oldGroup = dynamic_cast<CompositeNodeControl*>(old);
        auto* freshGroup = dynamic_cast<CompositeNodeControl*>(fresh);
        if (oldGroup && freshGroup) carryViewState(oldGroup->childControls(), freshGroup->childControls());
    }
}

void NodeControlHost::setControls(std::vector<std::shared_ptr<NodeControl>> controls) {
    // A rebuilt panel keeps where the user was in it.
    carryViewState(controls_, controls);
    // Must follow the carry, because it empties controls_, the source of the old state.
    removeAllControls();
    controls_ = std::move(controls);
    for (const auto& control : controls_) {
        containerLayer_->addSublayer(control->layer());
        if (auto* refreshing = dynamic_cast<MIDILearnStateRefreshing*>(control.get()))
            refreshing->refreshMIDILearnState();
    }
    // New controls have not heard of the current hover, and the setter would return early for an
    // unchanged port.
    applyHoveredValuePort();
}

void NodeControlHost::removeAllControls() {
    // Swapped out first: a control's teardown must not see itself listed.
    auto old = std::exchange(controls_, {});
    // A release that arrives after removal then finds no active control and does nothing.
    activeControl_.reset();
    for (const auto& control : old) {
        // The look is cleared here because a pending delayed release holds the control only weakly
        // and may find it gone.
        if (auto* press = dynamic_cast<PressFeedbackControllable*>(control.get())) press->setPressed(false);
        control->teardown();
        control->layer()->removeFromSuperlayer();
    }
}

void NodeControlHost::layout(ui::Size size) {
    containerLayer_->setBounds({{0, 0}, size});
    double y = kTopInset;
    for (const auto& control : controls_) {
        // Given before layout() and height() are called, so both can depend on it.
        if (auto* aware = dynamic_cast<BodyHeightAwareControl*>(control.get())) aware->setBodyHeight(size.height - 4);
        control->layout(y, size.width);
        y += control->height();
    }
}

bool NodeControlHost::mouseDown(ui::Point at, int clickCount) {
    for (const auto& control : controls_) {
        const ui::Rect frame = control->layer()->frame();
        if (!frame.contains(at)) continue;
        // A control that declines lets the press go on to later ones whose frames also contain the
        // point.
        if (!control->mouseDownWithClickCount(local(at, frame), frame, clickCount)) continue;
        activeControl_ = control;
        if (auto* press = dynamic_cast<PressFeedbackControllable*>(control.get())) press->setPressed(true);
        return true;
    }
    return false;
}

void NodeControlHost::mouseUp(ui::Point at) {
    if (!activeControl_) return;
    // Cleared before the call, so code run by the control's mouseUp already sees no active
    // control.
    auto control = std::exchange(activeControl_, nullptr);
    // No hit test here: the release goes to the pressed control even outside its frame, so local
    // coordinates can be negative or exceed its size.
    const ui::Rect frame = control->layer()->frame();
    control->mouseUp(local(at, frame), frame);
    if (dynamic_cast<PressFeedbackControllable*>(control.get())) {
        std::weak_ptr<NodeControl> weak = control;
        nodeControlScheduler().after(kPressReleaseDelay, [weak] {
            if (auto strong = weak.lock()) dynamic_cast<PressFeedbackControllable&>(*strong).setPressed(false);
        });
    }
}

std::shared_ptr<ui::Menu> NodeControlHost::contextMenu(ui::Point at) {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        const ui::Rect frame = (*it)->layer()->frame();
        if (!frame.contains(at)) continue;
        // A null menu passes the request on to the next control under the point.
        if (auto menu = (*it)->contextMenu(local(at, frame), frame)) return menu;
    }
    return nullptr;
}

void NodeControlHost::setHoveredValuePortID(std::optional<std::string> portID) {
    if (portID == hoveredValuePortID_) return;
    hoveredValuePortID_ = std::move(portID);
    applyHoveredValuePort();
}

void NodeControlHost::applyHoveredValuePort() {
    for (const auto& control : controls_) {
        if (auto* responsive = dynamic_cast<HoveredValuePortResponsive*>(control.get())) {
            // Takes precedence over highlighting: a control with both interfaces gets only the
            // port ID.
            responsive->hoveredValuePortDidChange(hoveredValuePortID_);
        } else if (auto* highlightable = dynamic_cast<ValuePortHighlightable*>(control.get())) {
            bool on = false;
            if (hoveredValuePortID_) {
                if (auto* learnable = dynamic_cast<MIDILearnControllable*>(control.get())) {
                    const auto port = learnable->midiLearnPortID();
                    on = port && *port == *hoveredValuePortID_;
                }
            }
            highlightable->setValuePortHighlighted(on);
        }
    }
}

void NodeControlHost::updateRuntime(const CanvasRuntimeStore::NodeState& runtime) {
    // Without this key the controls keep their earlier running state.
    if (const auto it = runtime.liveDisplayState.find("isRunning"); it != runtime.liveDisplayState.end()) {
        const bool running = it->second >= 0.5;
        for (const auto& control : controls_)
            if (auto* r = dynamic_cast<RunningStateControl*>(control.get())) r->setRunning(running);
    }
    for (const auto& control : controls_) control->updateRuntime(runtime);
    for (const auto& control : controls_) {
        auto* learnable = dynamic_cast<MIDILearnControllable*>(control.get());
        if (!learnable) continue;
        // Stays empty when there is no port or no live value for it, and is still passed on, so
        // the control learns of the absence.
        std::optional<double> value;
        if (const auto port = learnable->midiLearnPortID()) {
            if (const auto it = runtime.liveValues.find(*port); it != runtime.liveValues.end()) value = it->second;
        }
        learnable->applyMIDILearnLiveValue(value);
    }
}

}  // namespace qv
