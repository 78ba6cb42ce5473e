/*
 * Draws a one-button row and turns a press on it into a single status byte handed to the callback.
 * The press is tested against the button's frame, the view hosting the row is looked up, and a
 * menu built from the static kind list is presented there. The picked item's tag then travels
 * through a shared handler back to the control and on to the callback. The accessibility action
 * reaches the same callback without showing a menu.
 */
#include "Quorvane/controls/sequencers/MidiGeneratorAddStepControl.h"

#include <utility>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/ControlLayers.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv {

const std::vector<MidiGeneratorAddStepControl::Kind>& MidiGeneratorAddStepControl::kinds() {
    // Built on first use and kept for the rest of the run, so the returned reference stays valid.
    // Each status must be unique, because makeTypeMenu turns it into the item's id, 0x90 becoming
    // "144".
    static const std::vector<Kind> list = {{"Note On", 0x90}, {"Note Off", 0x80},   {"CC", 0xB0},
                                           {"Program", 0xC0}, {"Pitch Bend", 0xE0}, {"SysEx", 0xF0}};
    return list;
}

std::shared_ptr<MidiGeneratorAddStepControl> MidiGeneratorAddStepControl::make(
    std::function<void(std::uint8_t)> onAdd) {
    return std::make_shared<MidiGeneratorAddStepControl>(std::move(onAdd));
}

MidiGeneratorAddStepControl::MidiGeneratorAddStepControl(std::function<void(std::uint8_t)> onAdd)
    : layer_(controls::makeLayer("midiGeneratorAddStep")), onAdd_(std::move(onAdd)) {
    ActionButtonControl::Options options;
    options.title = "+ Add";
    options.midiLearnTitleText = "+ Add";
    options.accessibilityLabelText = "+ Add";
    options.accent = ui::Theme::systemBlue();
    // The menu does the work; the button only draws.
    options.action = [] {};
    button_ = ActionButtonControl::make(std::move(options));
    layer_->addSublayer(button_->layer());
}

void MidiGeneratorAddStepControl::layout(double y, double width) {
    layer_->setFrame(controls::rect(0, y, width, kHeight));
    button_->layout(0, width);
}

void MidiGeneratorAddStepControl::hover(ui::Point at, ui::Rect frame) {
    if (button_->midiLearnDecorator()) button_->hover(at, frame);
}

std::vector<NodeControlAccessibilityActionItem> MidiGeneratorAddStepControl::accessibilityActionItems() const {
    return {{kIdentifier, button_->layer()->frame(), "Add MIDI Generator step"}};
}

bool MidiGeneratorAddStepControl::performAccessibilityAction(const std::string& identifier) {
    if (identifier != kIdentifier) return false;
    if (onAdd_) {
        auto onAdd = onAdd_;  // the owner may rebuild the panel
        // With no menu to choose from, the action adds a Note On, the first entry of kinds().
        onAdd(0x90);
    }
    return true;
}

void MidiGeneratorAddStepControl::teardown() {
    button_->teardown();
}

std::shared_ptr<ui::Menu> MidiGeneratorAddStepControl::makeTypeMenu() {
    // A choice made after this row went calls nothing.
    auto handler = std::make_shared<MidiGeneratorAddStepMenuHandler>(
        [weak = std::weak_ptr<MidiGeneratorAddStepControl>(weak_from_this())](int tag) {
            // The lock keeps the control alive until the callback returns, even if the owner drops
            // the row meanwhile.
            const auto self = weak.lock();
            if (!self || !self->onAdd_) return;
            auto onAdd = self->onAdd_;
            // The tag began as a uint8_t in kinds(), so narrowing it back loses nothing: 0xE0
            // travels as 224 and comes back as 0xE0.
            onAdd(static_cast<std::uint8_t>(tag));
        });
    auto menu = std::make_shared<ui::Menu>();
    for (const auto& kind : kinds()) {
        ui::MenuItem item;
        item.id = std::to_string(kind.status);
        item.title = kind.title;
        item.handler = [handler, tag = int(kind.status)] { handler->pick(tag); };
        menu->add(std::move(item));
    }
    return menu;
}

bool MidiGeneratorAddStepControl::showTypeMenu(ui::Point at) {
    if (!button_->layer()->frame().contains(at)) return false;
    // The row's left edge plus 8, at its bottom.
    const auto host = findHostingView(*layer_, {8, kHeight});
    if (!host.view) return false;
    auto menu = makeTypeMenu();
    const ui::Point anchor = host.view->screenPoint(host.point);
    host.view->menuPresenter().popUpAndWait(menu, anchor.x, anchor.y);
    return true;
}

}  // namespace qv
