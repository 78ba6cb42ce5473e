// The rules of the scroll-to-bottom button and the resize divider of the
// activity main content, free of Qt: the compact count, the accessibility
// label, the button's size, and the divider's width and hover state.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/core/Events.h"

namespace qv {

// The text before " new": empty below 1, "999", "1k", "999k", "1M", "2M".
std::string compactMissedCount(std::int64_t count);
// "Scroll to bottom", or "1000 new messages, scroll to bottom" (exact count).
std::string scrollToBottomAccessibilityLabel(std::int64_t count);

struct ScrollToBottomButtonLayout {
    static constexpr double kHeight = 22;
    static constexpr double kMinWidth = 28;
    static constexpr double kPadding = 10;
    static constexpr double kSpacing = 4;
    // Inset of the button from the message area's bottom-right corner.
    static constexpr double kRightInset = 24;
    static constexpr double kBottomInset = 8;

    // As wide as its content, at least 28, and 22 high. textWidth is that of
    // "<count> new" (unused without missed messages), chevronWidth the symbol's.
    static ui::Size size(std::int64_t missedCount, double textWidth, double chevronWidth);
    // Where the button sits in a message area of the given size.
    static ui::Point origin(ui::Size area, ui::Size button);
};

// The divider's view state and its rules.
class ResizeDividerState {
public:
    enum class Cursor { unchanged, resizeLeftRight, arrow };

    static constexpr double kStripWidth = 8;
    static constexpr double kActiveOpacity = 0.15;
    static constexpr double kIdleOpacity = 0.04;

    // The pointer is (or is not) over the divider; says which cursor to set.
    // A drag does not change the cursor by itself.
    Cursor hover(bool inside);
    // One change of a drag with the horizontal translation since it began;
    // returns the new width.
    double dragChanged(double currentWidth, double translationX, double minWidth, double maxWidth);
    void dragEnded() { isDragging_ = false; }

    double lineOpacity() const { return isHovered_ || isDragging_ ? kActiveOpacity : kIdleOpacity; }
    bool isDragging() const { return isDragging_; }
    bool isHovered() const { return isHovered_; }
    double startWidth() const { return startWidth_; }

    // The larger of minWidth and the smaller of (start - translation) and maxWidth.
    static double width(double startWidth, double translationX, double minWidth, double maxWidth);

private:
    bool isDragging_ = false;
    double startWidth_ = 0;
    bool isHovered_ = false;
};

}  // namespace qv
