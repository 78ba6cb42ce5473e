// MessageTableView: the live message list of an activity tab. A QTableView of
// six columns over its coordinator's rows (fixed 30-point rows, so a long
// history costs no per-row layout; no sorting), drawn by the cells of
// MessageTableCells under a NonClickableTableHeaderView. The host hands it a
// new value on every render (update); the long-lived coordinator keeps rows,
// scrolling and selection in step. The view is the coordinator's TableSurface.
//
// Events: Ctrl+A selects all rows; a click on the only selected row deselects
// it; a right click selects an unselected row alone and shows the context
// menu. Column widths never go below each column's minimum and are stored
// after every resize.
#pragma once

#include <QTableView>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/monitor/view/MessageTableCoordinator.h"
#include "Quorvane/monitor/view/TableSurface.h"

namespace qv::ui {
class Menu;
class MenuPresenter;
}  // namespace qv::ui

namespace qv {

class MessageRowPainter;
class MessageTableModel;
class NonClickableTableHeaderView;

class MessageTableView : public QTableView, public TableSurface {
    Q_OBJECT
public:
    using Value = MessageTableValue;
    using Coordinator = MessageTableCoordinator;

    // `menus` shows the context menu (none: no menu); it must outlive the view,
    // as must the services' scheduler and pasteboard.
    MessageTableView(Value value, MessageTableServices services, ui::MenuPresenter* menus, QWidget* parent = nullptr);
    ~MessageTableView() override;

    // The host rendered.
    void update(Value value);

    Coordinator& coordinator() const { return *coordinator_; }
    NonClickableTableHeaderView* header() const { return header_; }
    // Holds the coordinator weakly.
    std::function<std::shared_ptr<ui::Menu>()> menuProvider;

    // TableSurface.
    void doItemsLayout() override;
    int rowCount() const override;
    void insertRows(int first, int count) override;
    void removeRows(int first, int count) override;
    void slideRows(int removed, int added) override;
    void reloadAll() override;
    void recount(int newCount) override;
    void reloadRows(int first, int count) override;
    RowRange visibleRows() const override;
    void scrollRowToVisible(int row) override;
    ui::Rect clipBounds() const override;
    double documentHeight() const override;
    void setBoundsOrigin(ui::Point origin) override;
    std::vector<int> selectedRows() const override;
    void selectRows(const std::vector<int>& rows) override;

    // The widths shown, and the ones the user chose (stored), which the view
    // narrows only to keep every column in sight.
    std::vector<double> columnWidths() const;
    const std::vector<double>& desiredColumnWidths() const { return desiredWidths_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;

private:
    // What the scroll range and the headers' places follow from.
    struct GeometryInputs {
        int rowsLength = 0, columnsLength = 0;
        QSize size, viewport;
        bool operator==(const GeometryInputs&) const = default;
    };
    GeometryInputs geometryInputs() const;
    // Lays out what changed since the last layout; nothing when nothing did.
    void updateGeometriesIfChanged();
    void showMenu(const QPoint& globalPosition);
    void columnResized(int logical, int newSize);
    void fitColumns();
    template <typename Change>
    void changeRows(Change&& change);

    std::shared_ptr<Coordinator> coordinator_;
    ui::MenuPresenter* menus_;
    MessageTableModel* model_ = nullptr;
    NonClickableTableHeaderView* header_ = nullptr;
    std::unique_ptr<MessageRowPainter> rowPainter_;
    bool applyingWidths_ = false;
    std::vector<double> desiredWidths_;
    bool changingRows_ = false;
    std::optional<GeometryInputs> laidOutFor_;
    bool sliding_ = false;  // within a slide of as many rows in as out
};

}  // namespace qv
