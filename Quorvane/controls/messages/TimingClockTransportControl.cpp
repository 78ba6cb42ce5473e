/*
 * Draws a clock node's Play/Stop row and turns presses into requests to the engine. A mouse press
 * and an assistive action both end in requestToggle, which posts the opposite of the last reported
 * state and leaves the row as it is. The look depends on two flags, running and pressed; each
 * setter ignores an unchanged value and otherwise has applyAppearance set colours and title anew
 * from both.
 */
#include "Quorvane/controls/messages/TimingClockTransportControl.h"

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"

namespace qv {

std::shared_ptr<TimingClockTransportControl> TimingClockTransportControl::make(
    UUID nodeID, const std::shared_ptr<EngineThread>& engine) {
    return std::make_shared<TimingClockTransportControl>(nodeID, engine);
}

// The engine is held weakly, so the row does not keep it alive.
TimingClockTransportControl::TimingClockTransportControl(UUID nodeID, const std::shared_ptr<EngineThread>& engine)
    : layer_(controls::makeLayer("TimingClockTransportControl")),
      backgroundLayer_(controls::makeLayer("background")),
      textLayer_(controls::makeTextLayer("title", 11, ui::FontWeight::semibold, ui::Color::white())),
      statusDot_(controls::makeLayer("statusDot")),
      nodeID_(nodeID),
      engine_(engine) {
    backgroundLayer_->setCornerRadius(6);
    backgroundLayer_->setBorderWidth(0.5);
    layer_->addSublayer(backgroundLayer_);
    textLayer_->setAlignment(ui::TextAlignment::center);
    layer_->addSublayer(textLayer_);
    statusDot_->setCornerRadius(3);
    layer_->addSublayer(statusDot_);
    // Gives the row its first title and colours; the setters would not, as they return early while
    // a flag keeps its initial false.
    applyAppearance();
}

// At w = 220 the background spans 8 to 212, the title 14 to 194 and the dot 200 to 206, so the
// title is centred in the space left of the dot.
void TimingClockTransportControl::layout(double y, double w) {
    layer_->setFrame(controls::rect(0, y, w, kHeight));
    backgroundLayer_->setFrame(controls::rect(8, 2, w - 16, 24));
    textLayer_->setFrame(controls::rect(14, 7, w - 40, 14));
    statusDot_->setFrame(controls::rect(w - 20, 11, 6, 6));
}

bool TimingClockTransportControl::mouseDown(ui::Point at, ui::Rect) {
    // A press in the margin around the background is not taken.
    if (!backgroundLayer_->frame().contains(at)) return false;
    requestToggle();
    return true;
}

// If the engine is gone nothing is posted, yet the callers still report the press as handled. Two
// presses before the state comes back ask for the same thing twice, not for a start and a stop.
void TimingClockTransportControl::requestToggle() {
    // The request follows the state last reported, not the press: the row
    // changes only when the engine's answer comes back.
    if (auto engine = engine_.lock())
        postEngineCommand(EngineCommand(EngineCommand::SetTimingClockRunning{nodeID_, !isRunning_}), engine);
}

std::vector<NodeControlAccessibilityActionItem> TimingClockTransportControl::accessibilityActionItems() const {
    // The frame is the one set by layout, and the identifier is what performAccessibilityAction
    // compares against.
    return {{"clock-transport", backgroundLayer_->frame(), isRunning_ ? "Stop" : "Play"}};
}

bool TimingClockTransportControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier != "clock-transport") return false;
    requestToggle();
    return true;
}

void TimingClockTransportControl::setPressed(bool pressed) {
    if (pressed == isPressed_) return;
    isPressed_ = pressed;
    applyAppearance();
}

void TimingClockTransportControl::setRunning(bool running) {
    if (running == isRunning_) return;
    isRunning_ = running;
    applyAppearance();
}

void TimingClockTransportControl::applyAppearance() {
    const ui::Color c = isRunning_ ? ui::Theme::systemRed() : ui::Theme::systemGreen();
    backgroundLayer_->setBackgroundColor(c.withAlpha(isPressed_ ? 0.42 : 0.18));
    backgroundLayer_->setBorderColor(c.withAlpha(isPressed_ ? 0.78 : 0.30));
    textLayer_->setForegroundColor(isPressed_ ? ui::Color::white() : c);
    textLayer_->setString(isRunning_ ? "Stop" : "Play");
    statusDot_->setBackgroundColor(c);
}

}  // namespace qv
