/*
 * Builds pickers and buttons with their titles, colors and labels already chosen, so that a caller
 * supplies just the current value or state and a callback. Values and callbacks are handed on
 * unchanged, and nothing is kept here after a control is returned. The run and reset buttons share
 * one helper, while the clear button fills in its own options.
 */
#include "Quorvane/controls/PanelShapes.h"

#include <utility>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/PickerControl.h"
#include "platform/ui/Theme.h"

namespace qv {

namespace {
std::shared_ptr<ActionButtonControl> titledButton(const std::string& title, ui::Color accent,
                                                  std::function<void()> action, std::string learnTitle = {}) {
    ActionButtonControl::Options o;
    o.title = title;
    // An empty learnTitle falls back to the visible title, as for the reset button.
    o.midiLearnTitleText = learnTitle.empty() ? title : std::move(learnTitle);
    o.accessibilityLabelText = title;
    o.accent = accent;
    o.isEnabledProvider = [] { return true; };
    o.action = std::move(action);
    return ActionButtonControl::make(std::move(o));
}
}  // namespace

// Titles count from 1 but positions from 0: "Ch 1" is at index 0 and "Ch 16" at 15.
std::vector<std::string> channelOptionTitles() {
    std::vector<std::string> titles;
    for (int ch = 1; ch <= 16; ++ch) titles.push_back("Ch " + std::to_string(ch));
    return titles;
}

std::shared_ptr<PickerControl> makeChannelPicker(int channel, std::function<void(int)> onChange) {
    return PickerControl::make("Channel", channelOptionTitles(), channel, std::move(onChange));
}

std::shared_ptr<PickerControl> makeDivisionPicker(int division, std::function<void(int)> onChange) {
    return PickerControl::make("Division", {"1/4", "1/8", "1/16", "1/32"}, division, std::move(onChange));
}

// isArmed is read once, when the button is built: true gives a red "Stop", false a green "Play".
std::shared_ptr<ActionButtonControl> makeRunButton(bool isArmed, std::function<void()> action) {
    // The learned name stays put while the title follows the state.
    return titledButton(isArmed ? "Stop" : "Play", isArmed ? ui::Theme::systemRed() : ui::Theme::systemGreen(),
                        std::move(action), "Run");
}

std::shared_ptr<ActionButtonControl> makeResetButton(std::function<void()> action) {
    return titledButton("Reset", ui::Theme::systemBlue(), std::move(action));
}

// Does not use titledButton(), which sets neither a symbol nor an accessibility identifier.
std::shared_ptr<ActionButtonControl> makeClearButton(std::string accessibilityIdentifier,
                                                     std::function<void()> action) {
    ActionButtonControl::Options o;
    o.title = "Clear";
    o.symbolName = "trash";
    o.midiLearnTitleText = "Clear";
    o.accessibilityLabelText = "Clear";
    o.accessibilityIdentifierText = std::move(accessibilityIdentifier);
    o.accent = ui::Theme::systemRed();
    o.isEnabledProvider = [] { return true; };
    o.action = std::move(action);
    return ActionButtonControl::make(std::move(o));
}

}  // namespace qv
