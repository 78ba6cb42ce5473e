/*
 * Paints the monitor list from a snapshot of rows, column widths, scroll offset and selection.
 * setContents swaps the snapshot and asks for a redraw; draw then turns the painter upright and
 * hands over to drawContents, which paints from back to front: background, header, rows,
 * scrollbar. The rows arrive with finished strings and colours, so the work left here is placing
 * them and fitting the badge text. Scrolling is counted in rows, not points.
 */
#include "Quorvane/controls/messagelist/MessageListRenderLayer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Quorvane/controls/NodeControl.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Painter.h"

namespace qv {

namespace {

constexpr ui::Color gray(double white, double alpha = 1.0) {
    return ui::Color::rgb(white, white, white, alpha);
}
// The control accent colour of the dark theme.
constexpr ui::Color kAccent = ui::Color::rgb(0x0A / 255.0, 0x84 / 255.0, 0xFF / 255.0);

ui::Rect r(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

// The type is read whole: a text wider than its badge gets the largest whole
// size down to 8 that fits, never an ellipsis.
ui::Font fittedBadgeFont(const std::string& text, ui::Font font, double width) {
    while (font.size > 8 && ui::Fonts::textWidth(text, font) > width) font.size = std::floor(font.size - 0.5);
    // Each pass takes off a half and rounds down, so 12.5 becomes 12 and then 11, 10, 9 and 8. The
    // loop ends at 8 whatever the width.
    return font;
}

}  // namespace

MessageListRenderLayer::MessageListRenderLayer() {
    setBackgroundColor(gray(0.11));
    // Needed on narrow layers: the Raw column starts at x 420 and keeps a width of at least 72, so
    // it can reach past the right edge.
    setMasksToBounds(true);
    setName("message-list");
}

// Replaces the whole snapshot without comparing it to the old one, so each call asks for a redraw.
// The rows pointer must not be null, because drawContents dereferences it; the default Contents
// holds an empty list, which lets the layer draw before the first call.
void MessageListRenderLayer::setContents(Contents contents) {
    contents_ = std::move(contents);
    setNeedsDisplay();
}

void MessageListRenderLayer::draw(ui::Painter& painter, bool flippedContext) const {
    withUprightContent(painter, flippedContext, [&] { drawContents(painter); });
}

void MessageListRenderLayer::drawContents(ui::Painter& painter) const {
    using namespace messagelist;
    const ui::Rect b = bounds();
    const double W = b.size.width;
    const auto& widths = contents_.columnWidths;
    const double rawWidth = rawColumnWidth(W);
    painter.save();
    painter.fillRect(r(0, 0, W, b.size.height), gray(0.11));

    // Header.
    painter.fillRect(r(0, 0, W, kHeaderHeight), gray(0.16));
    static const char* const kTitles[] = {"Time", "Type", "Ch", "Data", "Value", "Raw"};
    const ui::Font headerFont = ui::Font::system(11, ui::FontWeight::semibold);
    double x = 4;
    for (int i = 0; i < 6; ++i) {
        // The sixth column, and any column the snapshot has no width for, takes the Raw width, so
        // a short vector is never read past its end.
        const double w = i < 5 && i < static_cast<int>(widths.size()) ? widths[i] : rawWidth;
        painter.drawText(kTitles[i], r(x, 6, w - 8, kHeaderHeight - 12), headerFont, gray(0.82),
                         {ui::TextAlignment::left, ui::Truncation::tail, false, true});
        if (i < 5) painter.fillRect(r(x + w - 0.5, 5, 1, 18), ui::Color::white(0.08));
        x += w;
    }

    // Rows: stripes stay on even visible positions so they do not travel with the content.
    const auto& rows = *contents_.rows;
    const int n = static_cast<int>(rows.size());
    // The offset is cut to a whole row, so 12.7 starts at row 12 and no row is shown in part. A
    // negative offset starts at 0, and one past the end leaves the loop below with nothing to
    // draw.
    const int first = std::max(0, static_cast<int>(std::floor(contents_.scrollOffset)));
    const int last = std::min(n, first + contents_.visibleRowCapacity);
    const ui::Font cellFont = ui::Font::monospaced(12);
    const ui::Font badgeFont = ui::Font::system(12.5, ui::FontWeight::semibold);
    const ui::TextOptions cellOptions{ui::TextAlignment::left, ui::Truncation::tail, false, false};
    // These positions are fixed at 4, 196, 224, 334 and 420, with the badge at 96. They match the
    // header only while columnWidths holds its default values, so change both together.
    const double xTime = 4, xCh = 4 + 92 + kTypeColumnWidth, xData = xCh + 28, xValue = xData + 110,
                 xRaw = 4 + kFirstColumnsWidth;
    for (int i = first; i < last; ++i) {
        const Row& row = rows[static_cast<std::size_t>(i)];
        const int k = i - first;
        const double y = kHeaderHeight + kRowHeight * k;
        if (k % 2 == 0) painter.fillRect(r(0, y, W, kRowHeight), ui::Color::white(0.015));
        // Selection is matched by key and not by index, so it follows its message as the list
        // scrolls, and rows with equal keys are all highlighted.
        if (contents_.selectedMessageKey && row.selectionKey == *contents_.selectedMessageKey)
            painter.fillRoundedRect(r(2, y + 1, W - 4, kRowHeight - 2), 5, kAccent.withAlpha(0.16));
        painter.drawText(row.timeText, r(xTime, y + 4, std::max(20.0, 92.0 - 4), 14), cellFont,
                         ui::Color::rgb(0.62, 0.66, 0.72), cellOptions);
        painter.drawText(row.channelText, r(xCh, y + 4, std::max(20.0, 28.0 - 4), 14), cellFont,
                         ui::Color::rgb(0.78, 0.80, 0.85), cellOptions);
        painter.drawText(row.dataText, r(xData, y + 4, std::max(20.0, 110.0 - 4), 14), cellFont, ui::Color::white(),
                         cellOptions);
        painter.drawText(row.valueText, r(xValue, y + 4, std::max(20.0, 86.0 - 4), 14), cellFont, ui::Color::white(),
                         cellOptions);
        painter.drawText(row.rawText, r(xRaw, y + 4, rawWidth - 4, 14), cellFont, ui::Color::rgb(0.46, 0.73, 0.54),
                         cellOptions);
        const ui::Rect badge = r(4 + 92, y + 2, std::max(20.0, kTypeColumnWidth - 8), 18);
        painter.fillRoundedRect(badge, 5, row.typeColor.withAlpha(0.12));
        // The badge is 92 wide, the column's 100 less 8, which leaves 76 for the text after 8 on
        // each side.
        const double textWidth = badge.size.width - 16;
        painter.drawText(row.typeText, r(badge.minX() + 8, badge.minY() + 2, textWidth, badge.size.height - 4),
                         fittedBadgeFont(row.typeText, badgeFont, textWidth), row.typeColor,
                         {ui::TextAlignment::left, ui::Truncation::tail, false, true});
    }

    // Scrollbar.
    if (auto bar = scrollbarGeometry(b.size, n, contents_.visibleRowCapacity, contents_.scrollOffset)) {
        // Drawn after the rows so that the bar lies on top of their text.
        painter.fillRoundedRect(bar->track, 3, ui::Color::white(0.06));
        painter.fillRoundedRect(bar->thumb, 3, ui::Color::white(0.28));
    }
    painter.restore();
}

}  // namespace qv
