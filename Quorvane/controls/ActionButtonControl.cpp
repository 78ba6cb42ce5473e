/*
 * Draws a push button in four sublayers and sends mouse and accessibility presses through one
 * path, press(), which flashes the pressed look and then runs the action. Colours depend on the
 * enabled condition and pressed_, and applyColors() is the one place that turns them into layer
 * state; layout, press changes and title changes all end there. The MIDI learn decorator exists
 * just while configured, so its users test it for null first.
 */
#include "Quorvane/controls/ActionButtonControl.h"

#include <utility>

#include "Quorvane/controls/ControlLayers.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "platform/ui/Symbols.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

using controls::rect;

std::shared_ptr<ActionButtonControl> ActionButtonControl::make(Options options) {
    return std::make_shared<ActionButtonControl>(std::move(options));
}

// The text layer reads options.accent before options_ takes the options over; this holds because
// options_ is declared after the layers in the class. Keep that order, or the accent is read from
// a moved-from object.
ActionButtonControl::ActionButtonControl(Options options)
    : layer_(controls::makeLayer("ActionButtonControl")),
      highlightLayer_(controls::makeLayer("highlight")),
      backgroundLayer_(controls::makeLayer("background")),
      textLayer_(controls::makeTextLayer("title", 11, ui::FontWeight::semibold, options.accent)),
      symbolLayer_(controls::makeLayer("symbol")),
      options_(std::move(options)) {
    // A title that follows the running state must not move the button's identifier with it.
    if (options_.stoppedTitle && options_.runningTitle && !options_.accessibilityIdentifierText)
        options_.accessibilityIdentifierText = buttonIdentifier();
    layer_->addSublayer(highlightLayer_);
    layer_->addSublayer(backgroundLayer_);
    layer_->addSublayer(textLayer_);
    layer_->addSublayer(symbolLayer_);
    highlightLayer_->setCornerRadius(6);
    highlightLayer_->setBorderWidth(1);
    highlightLayer_->setBorderColor(ui::Color::clear());
    backgroundLayer_->setCornerRadius(6);
    backgroundLayer_->setBorderWidth(0.5);
    textLayer_->setTruncation(ui::Truncation::none);
    textLayer_->setAlignment(ui::TextAlignment::center);
}

ActionButtonControl::~ActionButtonControl() = default;

// Asked on each call and not cached, so a changed answer shows in the colours no sooner than the
// next applyColors().
bool ActionButtonControl::isEnabled() const {
    return !options_.isEnabledProvider || options_.isEnabledProvider();
}

ui::Color ActionButtonControl::titleColor() const {
    if (!isEnabled()) return ui::Theme::secondaryLabel();
    return pressed_ ? ui::Color::white() : options_.accent;
}

// Disabled wins over pressed, so a button that becomes disabled during its flash loses the pressed
// colours at the next call. Symbol and title exclude each other: the one not in use is hidden.
void ActionButtonControl::applyColors() {
    const bool enabled = isEnabled();
    const ui::Color accent = options_.accent;
    if (!enabled) {
        backgroundLayer_->setBackgroundColor(ui::Color::white(0.06));
        backgroundLayer_->setBorderColor(ui::Color::white(0.08));
    } else if (pressed_) {
        backgroundLayer_->setBackgroundColor(accent.withAlpha(0.42));
        backgroundLayer_->setBorderColor(accent.withAlpha(0.78));
    } else {
        backgroundLayer_->setBackgroundColor(accent.withAlpha(0.18));
        backgroundLayer_->setBorderColor(accent.withAlpha(0.30));
    }
    const ui::Color title = titleColor();
    if (options_.symbolName) {
        textLayer_->setString("");
        textLayer_->setHidden(true);
        symbolLayer_->setHidden(false);
        // An unknown symbol leaves the layer empty; the title is not shown instead.
        if (ui::Symbols::isAvailable(*options_.symbolName)) {
            symbolLayer_->setSymbolContents(ui::Layer::SymbolContents{*options_.symbolName, title});
        } else {
            symbolLayer_->setSymbolContents(std::nullopt);
        }
    } else {
        textLayer_->setString(options_.title);
        textLayer_->setForegroundColor(title);
        textLayer_->setHidden(false);
        symbolLayer_->setHidden(true);
    }
}

void ActionButtonControl::updateRuntime(const CanvasRuntimeStore::NodeState& runtime) {
    // Without both titles the button keeps the fixed title it was built with.
    if (!options_.stoppedTitle || !options_.runningTitle) return;
    const auto it = runtime.liveDisplayState.find("isRunning");
    // A report without the running value leaves the title as it is; it does not count as stopped.
    if (it == runtime.liveDisplayState.end()) return;
    // The threshold itself counts as running: 0.5 picks the running title, 0.49 the stopped one.
    const std::string& title = it->second >= 0.5 ? *options_.runningTitle : *options_.stoppedTitle;
    if (title == options_.title) return;
    options_.title = title;
    applyColors();
}

void ActionButtonControl::layout(double y, double w) {
    layer_->setFrame(rect(0, y, w, kHeight));
    // The highlight shares the button's frame. For w = 100 both span x 8 to 92, the title 11 to 89
    // and the symbol 42 to 58; vertically each is centred on 14, half of kHeight.
    highlightLayer_->setFrame(rect(8, 2, w - 16, 24));
    backgroundLayer_->setFrame(rect(8, 2, w - 16, 24));
    // Centred with 3 points inside the button: a title of a narrow button in a row ("Random") reads whole.
    textLayer_->setFrame(rect(11, 7, w - 22, 14));
    symbolLayer_->setFrame(rect((w - 16) / 2, 6, 16, 16));
    applyColors();
    // Comes after the background frame is set, since the decorator is placed from it.
    if (decorator_) decorator_->layout(backgroundLayer_->frame());
}

void ActionButtonControl::press() {
    // Flash first: the action may destroy this button, so nothing here may touch a member once it
    // has run.
    flashPress();
    if (options_.action) {
        auto action = options_.action;  // the action may rebuild the panel
        action();
    }
}

bool ActionButtonControl::mouseDown(ui::Point at, ui::Rect) {
    // Hits count on the drawn button, not in the row's margins. A press on a disabled button
    // returns false, like a miss.
    if (!backgroundLayer_->frame().contains(at) || !isEnabled()) return false;
    press();
    return true;
}

void ActionButtonControl::flashPress() {
    setPressed(true);
    // The timer holds a weak reference, so a pending release neither keeps a removed button alive
    // nor touches it. This needs an object owned by a shared_ptr, as make() creates it; otherwise
    // the reference is empty and the release does nothing.
    std::weak_ptr<ActionButtonControl> weak = weak_from_this();
    nodeControlScheduler().after(kFlashDuration, [weak] {
        if (auto self = weak.lock(); self && self->pressed_) self->setPressed(false);
    });
}

void ActionButtonControl::setPressed(bool pressed) {
    // Repeated calls with the same state cost no repaint.
    if (pressed == pressed_) return;
    pressed_ = pressed;
    applyColors();
}

void ActionButtonControl::hover(ui::Point at, ui::Rect) {
    if (decorator_) decorator_->setHovered(controls::boundsContain(*layer_, at));
}

// Tested against the whole row layer, so the menu also opens in the margins where mouseDown()
// refuses a press.
std::shared_ptr<ui::Menu> ActionButtonControl::contextMenu(ui::Point at, ui::Rect) {
    return controls::boundsContain(*layer_, at) ? midiLearnMenu() : nullptr;
}

std::shared_ptr<ui::Menu> ActionButtonControl::midiLearnMenu() {
    return decorator_ ? decorator_->makeMenu() : nullptr;
}

// Derived from the current title when no identifier is set, which is why the constructor pins it
// for buttons whose title can change.
std::string ActionButtonControl::buttonIdentifier() const {
    if (options_.accessibilityIdentifierText) return *options_.accessibilityIdentifierText;
    return "button-" + buttonIdentifierSlug(options_.title);
}

std::vector<NodeControlAccessibilityActionItem> ActionButtonControl::accessibilityActionItems() const {
    return {{buttonIdentifier(), backgroundLayer_->frame(), options_.accessibilityLabelText}};
}

// Same effect as a click, flash included; a foreign identifier or a disabled button gives false
// and runs nothing.
bool ActionButtonControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier != buttonIdentifier() || !isEnabled()) return false;
    press();
    return true;
}

std::shared_ptr<ui::Menu> ActionButtonControl::accessibilityMenu(const std::string& identifier) {
    return identifier == buttonIdentifier() ? midiLearnMenu() : nullptr;
}

void ActionButtonControl::teardown() {
    decorator_.reset();
    portID_.reset();
}

void ActionButtonControl::configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) {
    // Uses the button's frame as it stands now; each later layout() hands the decorator the new
    // one.
    MIDILearnDecorator::install(decorator_, portID_, std::move(descriptor), *layer_, backgroundLayer_->frame());
}

void ActionButtonControl::refreshMIDILearnState() {
    if (decorator_) decorator_->setHovered(false);
}

void ActionButtonControl::setValuePortHighlighted(bool highlighted) {
    // Touches the highlight layer alone, so it can be switched in any pressed or enabled state
    // without disturbing those colours.
    highlightLayer_->setBackgroundColor(highlighted ? ui::Theme::systemBlue().withAlpha(0.15) : ui::Color::clear());
    highlightLayer_->setBorderColor(highlighted ? ui::Theme::systemBlue().withAlpha(0.55) : ui::Color::clear());
}

}  // namespace qv
