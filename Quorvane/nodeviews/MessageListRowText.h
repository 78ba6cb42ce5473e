// The message-list node view's texts, colours and column arithmetic without
// a view: each row's texts and type colour, the Data/Value pair worked out
// while drawing, the columns (titles, default and minimum widths, the Raw
// column's share), the zoomed font sizes, the header's divider zones and
// drag, and the drawing of the header and of the visible rows through a
// Painter. Coordinates are y-down.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvaneCore/AppPalette.h"
#include "QuorvaneCore/Message.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Font.h"

namespace qv::ui {
class Painter;
}

namespace qv::messagelistview {

inline constexpr double kRowHeight = 22;
inline constexpr double kHeaderHeight = 28;
inline constexpr int kStoredColumns = 5;

// A row's type colour: an accent role's palette colour, or a system colour,
// at an alpha.
struct MessageTypeColor {
    enum class Base { role, label, red, blue };
    Base base = Base::label;
    ActivityAccentRole role = ActivityAccentRole::noteOn;  // when base is role
    double alpha = 1.0;
    bool operator==(const MessageTypeColor&) const = default;
    ui::Color color() const;
};
MessageTypeColor messageTypeColor(const Message& message);

// (Data, Value) of a message.
std::pair<std::string, std::string> messageDataPair(const Message& message);
// Channel column: 1...16 for voice and assembled messages, "-" otherwise.
std::string channelText(const Message& message);

struct RowModel {
    MessagePtr message;  // the row's identity is this object
    std::string timeText;
    std::string typeText;
    std::string channelText;
    std::string rawText;
    MessageTypeColor typeColor;
};
RowModel makeRowModel(const MessagePtr& message);

// Columns: Time, Type, Ch, Data, Value and the Raw column taking the rest.
const std::array<const char*, 6>& columnTitles();
const std::vector<double>& defaultColumnWidths();
const std::array<double, 6>& minimumColumnWidths();
// The view's width minus the stored widths minus 8, at least 72.
double rawColumnWidth(double viewWidth, const std::vector<double>& stored);
// The stored widths followed by the Raw column's.
std::vector<double> displayedWidths(double viewWidth, const std::vector<double>& stored);

// A base font size at a canvas zoom: never smaller, at most 1.25 times.
double scaledFontSize(double base, double zoom);

// Divider i (0...4) sits after column i; its grab zone is 10 wide around it.
ui::Rect dividerZone(int index, double viewWidth, double height, const std::vector<double>& stored);
// The first divider whose zone holds the point; none elsewhere.
std::optional<int> dividerAt(ui::Point p, double viewWidth, double height, const std::vector<double>& stored);
// The widths while divider `index` is dragged by `delta` from the drag's
// start; the right-hand column keeps its minimum, and when both cannot,
// the left-hand one wins. The last divider changes Value only.
std::vector<double> draggedWidths(int index, double delta, const std::vector<double>& startWidths, double headerWidth);

// The row index of a click at y (truncated; may lie outside the rows).
int rowIndexAt(double y);
// Rows [first, last) that meet a dirty band from top to bottom.
std::pair<int, int> visibleRowRange(double top, double bottom, int rowCount);

// The type text a badge `width` wide draws, and its font: the whole name at
// the largest size down to 8 that fits, else its short name (the filter
// panel's "Song Pos" for "Song Position") at the size that fits.
std::pair<std::string, ui::Font> fittedBadgeText(const std::string& type, const ui::Font& font, double width);

// The node's own fill, which the rows lie on.
inline constexpr ui::Color kPanelFill = ui::Color::rgb(0.11, 0.11, 0.11);
// The opaque surface of a row: the panel, an even row's stripe, the selection.
ui::Color rowSurface(bool even, bool selected);
// A type badge's translucent fill, and its text: the type colour, lifted just
// enough to read on that fill over the row's `surface` (a faint note-off's,
// an unreadable message's red).
ui::Color badgeFill(ui::Color type);
ui::Color badgeText(ui::Color type, ui::Color surface);

void drawHeader(ui::Painter& painter, ui::Size bounds, const std::vector<double>& stored, double zoom);
// Fills the dirty rectangle clear, then draws the rows that meet it.
void drawRows(ui::Painter& painter, ui::Rect dirty, double viewWidth, const std::vector<RowModel>& rows,
              const Message* selected, const std::vector<double>& stored, double zoom);

}  // namespace qv::messagelistview
