// TableSurface: what the message table's row synchronisation needs of the
// table and its scroll view. The Qt table implements it; tests use the
// recording fake in testing/RecordingTableSurface.h. Coordinates are points,
// y growing downwards from the top of the first row.
#pragma once

#include <vector>

#include "platform/ui/core/Events.h"

namespace qv {

class TableSurface {
public:
    virtual ~TableSurface() = default;

    // Rows the table has been told about.
    virtual int rowCount() const = 0;
    // Announce rows inserted or removed, without animation.
    virtual void insertRows(int first, int count) = 0;
    virtual void removeRows(int first, int count) = 0;
    // The first `removed` rows left and `added` rows came at the end, in one
    // step; the same as removeRows(0, removed) and then insertRows at the end.
    virtual void slideRows(int removed, int added) {
        removeRows(0, removed);
        insertRows(rowCount(), added);
    }
    // Full reload: recount and reload every row. Selected rows still below
    // the new count stay selected, without a selection report.
    virtual void reloadAll() = 0;
    // The count changed at the end; no row is reloaded.
    virtual void recount(int newCount) = 0;
    // Reload every column of rows first ..< first + count.
    virtual void reloadRows(int first, int count) = 0;
    // Rows intersecting the visible rectangle: first ..< first + count.
    struct RowRange {
        int first = 0;
        int count = 0;
        bool operator==(const RowRange&) const = default;
    };
    virtual RowRange visibleRows() const = 0;
    // Scroll as little as needed to show the row.
    virtual void scrollRowToVisible(int row) = 0;

    // The clip view's bounds (origin = scroll offset) and the document height.
    virtual ui::Rect clipBounds() const = 0;
    virtual double documentHeight() const = 0;
    virtual void setBoundsOrigin(ui::Point origin) = 0;

    // Selection, rows ascending.
    virtual std::vector<int> selectedRows() const = 0;
    // Exactly these rows, replacing the selection.
    virtual void selectRows(const std::vector<int>& rows) = 0;
};

}  // namespace qv
