// KSMessageTableView: the monitor popover's message table. A QTableView over
// the coordinator's rows, five fixed columns, rows 26 high, drawn by the cells
// of KSMessageTableCells; it is its own scroll view, and the table surface of
// its coordinator. Ctrl+A selects all rows, Ctrl+C copies them; a right click
// asks the coordinator for its context menu.
#pragma once

#include <QTableView>

#include <functional>
#include <memory>

#include "kestrul/ui/KSMessageTableCoordinator.h"

namespace qv::ui {
class Menu;
class MenuPresenter;
class Pasteboard;
class Scheduler;
}  // namespace qv::ui

namespace qv::kestrul {

class KSMessageTableModel;

class KSMessageTableView : public QTableView, private KSTableSurface {
    Q_OBJECT
public:
    using Coordinator = KSMessageTableCoordinator;
    using Value = KSMessageTableValue;

    struct ColumnSpec {
        const char* identifier;
        const char* title;
        double width;
        double minWidth;
    };
    static const std::vector<ColumnSpec>& columnSpecs();

    // `menus` shows the context menu; it may be null (no menu then) and must
    // outlive the view, as must the scheduler and the pasteboard.
    KSMessageTableView(Value value, ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard, ui::MenuPresenter* menus,
                       QWidget* parent = nullptr);
    ~KSMessageTableView() override;

    // The host refreshed: runs the coordinator's update with the new value.
    void update(Value value);

    Coordinator& coordinator() const { return *coordinator_; }
    const std::shared_ptr<Coordinator>& coordinatorPointer() const { return coordinator_; }

    // Both hold the coordinator weakly.
    std::function<std::shared_ptr<ui::Menu>()> menuProvider;
    std::function<void()> copyAction;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double contentHeight() const override;
    double visibleHeight() const override;
    double visibleMaxY() const override;
    void insertRows(int first, int count) override;
    void removeRows(int first, int count) override;
    void reloadData() override;
    void scrollRowToVisible(int row) override;
    std::vector<int> selectedRows() const override;
    void selectRows(const std::vector<int>& rows) override;
    void showMenu(const QPoint& at);

    std::shared_ptr<Coordinator> coordinator_;
    ui::MenuPresenter* menus_;
    KSMessageTableModel* model_ = nullptr;
};

}  // namespace qv::kestrul
