// The monitor list's plain rules: one row's texts and badge colour, the
// selection key, the visible capacity, the scrollbar's geometry and the
// filter entries. No drawing and no Qt, so the rules test headless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvaneCore/Message.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"

namespace qv::messagelist {

inline constexpr double kHeaderHeight = 28;
inline constexpr double kRowHeight = 22;
inline constexpr double kMinimumBodyHeight = 54;
inline constexpr double kInitialBodyHeight = 160;
inline constexpr double kBottomTolerance = 0.01;
inline constexpr double kMinimumScrollChange = 0.001;
// The type badge's column: its text gets the badge less 8 on each side and
// shrinks to fit there rather than being cut.
inline constexpr double kTypeColumnWidth = 100;
inline constexpr double kFirstColumnsWidth = 92 + kTypeColumnWidth + 28 + 110 + 86;

// The widths of the first five columns; the sixth takes the rest.
const std::vector<double>& columnWidths();
// The "Raw" column never gets narrower than 72, clipped at the right edge instead.
double rawColumnWidth(double layerWidth);

struct Row {
    std::string selectionKey;
    MessagePtr message;
    std::string timeText, typeText, channelText, dataText, valueText, rawText;
    ui::Color typeColor;
};

// The row of one message, texts and colour by its kind.
Row makeRow(const MessagePtr& message);
// The six display texts joined with "|"; equal texts give equal keys.
std::string selectionKey(const Message& message);
// The data, value and channel texts alone (the row's middle columns).
std::string rowChannelText(const Message& message);
std::string rowDataText(const Message& message);
std::string rowValueText(const Message& message);
ui::Color rowTypeColor(const Message& message);

// Rows that fit a body of that height (raised to 54), at least 1.
int visibleRowCapacity(double bodyHeight);
// Largest first-row offset for n rows.
inline double maxScrollOffset(int rowCount, int capacity) {
    return rowCount > capacity ? rowCount - capacity : 0;
}

struct ScrollbarGeometry {
    ui::Rect track;
    ui::Rect thumb;
    double travel = 0;
};
// None while every row fits (or nothing is visible).
std::optional<ScrollbarGeometry> scrollbarGeometry(ui::Size frame, int rowCount, int capacity, double scrollOffset);

struct FilterEntry {
    const char* title;
    std::uint32_t mask;
    std::string identifier;  // the popover checkbox's
};
// The kinds the popover and the menu offer, in their order.
const std::vector<FilterEntry>& filterEntries();
// "monitor-filter-" and the title, lower case, spaces as "-", dots dropped.
std::string filterIdentifier(const std::string& title);
inline bool entryIsOn(std::uint32_t filterMask, std::uint32_t entryMask) {
    return (filterMask & entryMask) == entryMask;
}

}  // namespace qv::messagelist
