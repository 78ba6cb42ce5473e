// MidiGeneratorAddStepControl: the "+ Add" row of the MIDI generator's step
// editor. A press on the button pops up the message kinds to add; the choice
// reports the kind's status byte, and the owner adds the step. Main thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/controls/NodeControl.h"

namespace qv {

class ActionButtonControl;

// The target of the add menu's items: it lives exactly as long as the menu
// whose items hold it, and hands the picked item's tag on.
class MidiGeneratorAddStepMenuHandler {
public:
    explicit MidiGeneratorAddStepMenuHandler(std::function<void(int)> onPick) : onPick_(std::move(onPick)) {}
    MidiGeneratorAddStepMenuHandler() = delete;
    void pick(int tag) const {
        if (onPick_) onPick_(tag);
    }

private:
    std::function<void(int)> onPick_;
};

class MidiGeneratorAddStepControl final : public NodeControl,
                                          public std::enable_shared_from_this<MidiGeneratorAddStepControl> {
public:
    static constexpr double kHeight = 28;
    static constexpr const char* kIdentifier = "midi-generator-add-step";

    struct Kind {
        const char* title;
        std::uint8_t status;
    };
    // The menu's items, in order.
    static const std::vector<Kind>& kinds();

    static std::shared_ptr<MidiGeneratorAddStepControl> make(std::function<void(std::uint8_t)> onAdd);
    explicit MidiGeneratorAddStepControl(std::function<void(std::uint8_t)> onAdd);

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return kHeight; }
    void layout(double y, double width) override;
    bool mouseDown(ui::Point at, ui::Rect) override { return showTypeMenu(at); }
    void hover(ui::Point at, ui::Rect frame) override;
    std::vector<NodeControlAccessibilityActionItem> accessibilityActionItems() const override;
    bool performAccessibilityAction(const std::string& identifier) override;
    void teardown() override;

    // Pops the kinds up below the row's left edge; false outside the button
    // or when the row is in no view.
    bool showTypeMenu(ui::Point at);
    // The menu a press shows.
    std::shared_ptr<ui::Menu> makeTypeMenu();

    const std::shared_ptr<ActionButtonControl>& button() const { return button_; }

private:
    std::shared_ptr<ui::Layer> layer_;
    std::shared_ptr<ActionButtonControl> button_;
    std::function<void(std::uint8_t)> onAdd_;
};

}  // namespace qv
