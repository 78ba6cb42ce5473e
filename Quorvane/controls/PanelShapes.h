// The rows that recur across tool panels: the channel and division pickers
// and the run, reset and clear buttons. Panels wire their handlers to the
// edits of ConfigEdits.h.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class ActionButtonControl;
class PickerControl;

// "Ch 1" ... "Ch 16"; the index is the stored channel.
std::vector<std::string> channelOptionTitles();
std::shared_ptr<PickerControl> makeChannelPicker(int channel, std::function<void(int)> onChange);
// "1/4", "1/8", "1/16", "1/32"; the index is the stored division.
std::shared_ptr<PickerControl> makeDivisionPicker(int division, std::function<void(int)> onChange);
// "Stop" in red while armed, "Play" in green otherwise; learned as "Run".
std::shared_ptr<ActionButtonControl> makeRunButton(bool isArmed, std::function<void()> action);
std::shared_ptr<ActionButtonControl> makeResetButton(std::function<void()> action);
// The "trash" symbol in red, with the panel's own accessibility identifier.
std::shared_ptr<ActionButtonControl> makeClearButton(std::string accessibilityIdentifier, std::function<void()> action);

// Weights of a button row: a clear button at the end 0.55, every other 1.0.
inline constexpr double kButtonRowSpacing = 4;
inline constexpr double kButtonWeight = 1.0;
inline constexpr double kTrailingClearButtonWeight = 0.55;

}  // namespace qv
