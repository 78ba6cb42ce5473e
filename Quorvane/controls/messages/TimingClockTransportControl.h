// TimingClockTransportControl: the Play/Stop row of a clock node. A press
// asks the engine to start or stop the clock; the row itself changes only
// when the canvas reports the clock's running state back ("Stop" in red while
// it runs, "Play" in green while stopped, a status dot of the same colour).
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"
#include "platform/base/UUID.h"

namespace qv::ui {
class TextLayer;
}

namespace qv {

class EngineThread;

class TimingClockTransportControl final : public NodeControl,
                                          public PressFeedbackControllable,
                                          public RunningStateControl {
public:
    static constexpr double kHeight = 28;

    static std::shared_ptr<TimingClockTransportControl> make(UUID nodeID, const std::shared_ptr<EngineThread>& engine);
    TimingClockTransportControl(UUID nodeID, const std::shared_ptr<EngineThread>& engine);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect frame) override;
    // One button for assistive technology, named as the row reads ("Play" or "Stop").
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;

    void setPressed(bool pressed) override;
    void setRunning(bool running) override;

    bool isRunning() const { return isRunning_; }
    bool isPressed() const { return isPressed_; }
    const std::shared_ptr<ui::Layer>& backgroundLayer() const { return backgroundLayer_; }
    const std::shared_ptr<ui::TextLayer>& textLayer() const { return textLayer_; }
    const std::shared_ptr<ui::Layer>& statusDot() const { return statusDot_; }

private:
    void applyAppearance();
    void requestToggle();

    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ui::Layer> backgroundLayer_;
    std::shared_ptr<ui::TextLayer> textLayer_;
    std::shared_ptr<ui::Layer> statusDot_;
    UUID nodeID_;
    std::weak_ptr<EngineThread> engine_;
    bool isRunning_ = false;
    bool isPressed_ = false;
};

}  // namespace qv
