// Tall fills and copies go in bands of few rows: Qt's raster engine hands
// those of 96 rows or more to its thread pool, and the hand-offs cost far
// more than the fill of a playhead's or a dot's column.
#pragma once

#include <QRect>

#include <algorithm>

namespace qv::ui::bands {

// Qt counts spans, not rows: a row of a fill or copy on whole pixels is one
// span, a row of an antialiased edge up to three.
constexpr int threadedRows = 96;
constexpr int rows = 64;
constexpr int antialiasedRows = 30;

// Calls `paint` with each band of `area` (device pixels), top to bottom.
template <typename Paint>
void inBands(const QRect& area, Paint&& paint, int bandRows = rows) {
    for (int top = area.top(); top <= area.bottom(); top += bandRows)
        paint(QRect(area.left(), top, area.width(), std::min(bandRows, area.bottom() - top + 1)));
}

}  // namespace qv::ui::bands
