/*
 * Plain arithmetic and text for the button, plus the divider's hover and drag state. Only the
 * divider keeps state between calls: the first dragChanged of a drag stores the starting width,
 * and dragEnded has to come before the next drag.
 */
#include "Quorvane/window/ScrollToBottomRules.h"

#include <algorithm>
#include <cstdio>

namespace qv {

// Whole division drops the rest, so 1999 gives "1k".
std::string compactMissedCount(std::int64_t count) {
    if (count < 1) return {};
    if (count < 1000) return std::to_string(count);
    if (count < 1'000'000) return std::to_string(count / 1000) + "k";
    return std::to_string(count / 1'000'000) + "M";
}

std::string scrollToBottomAccessibilityLabel(std::int64_t count) {
    if (count < 1) return "Scroll to bottom";
    char text[64];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(count));
    return std::string(text) + " new messages, scroll to bottom";
}

ui::Size ScrollToBottomButtonLayout::size(std::int64_t missedCount, double textWidth, double chevronWidth) {
    const double content = missedCount > 0 ? kPadding + textWidth + kSpacing + chevronWidth + kPadding : chevronWidth;
    return {std::max(kMinWidth, content), kHeight};
}

ui::Point ScrollToBottomButtonLayout::origin(ui::Size area, ui::Size button) {
    return {area.width - kRightInset - button.width, area.height - kBottomInset - button.height};
}

// Names a cursor only when the pointer enters or leaves; repeated calls give unchanged.
ResizeDividerState::Cursor ResizeDividerState::hover(bool inside) {
    if (inside && !isHovered_) {
        isHovered_ = true;
        return Cursor::resizeLeftRight;
    }
    if (!inside && isHovered_) {
        isHovered_ = false;
        return Cursor::arrow;
    }
    return Cursor::unchanged;
}

// From 300, a translation of -50 gives 350, or 320 under a maximum of 320. If minWidth exceeds
// maxWidth, minWidth wins.
double ResizeDividerState::width(double startWidth, double translationX, double minWidth, double maxWidth) {
    return std::max(minWidth, std::min(startWidth - translationX, maxWidth));
}

double ResizeDividerState::dragChanged(double currentWidth, double translationX, double minWidth, double maxWidth) {
    if (!isDragging_) {
        isDragging_ = true;
        // The translation counts from the drag's start, so the first width is held: from 300, -10
        // and then -20 give 310 and 320, not 330.
        startWidth_ = currentWidth;
    }
    return width(startWidth_, translationX, minWidth, maxWidth);
}

}  // namespace qv
