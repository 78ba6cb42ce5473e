/*
 * Implements the table surface on a QTableView. The coordinator's row changes go through the
 * model, which announces them to Qt, and the delegate paints cells straight from the coordinator's
 * messages. In the other direction, selection, scroll bar and resize events are passed to the
 * coordinator, which decides what they mean. Key and mouse handling covers copying, the context
 * menu and deselecting before Qt's own handling is reached.
 */
#include "kestrul/ui/KSMessageTableView.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

#include <algorithm>

#include "kestrul/ui/KSColors.h"
#include "kestrul/ui/KSMessageTableCells.h"
#include "kestrul/ui/KSNonClickableHeaderView.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv::kestrul {

// The rows are the coordinator's; the model only keeps the count the table
// has been told about, so inserts and removals are announced as they happen.
class KSMessageTableModel : public QAbstractTableModel {
public:
    explicit KSMessageTableModel(const KSMessageTableCoordinator& c, QObject* parent)
        : QAbstractTableModel(parent), coordinator_(c) {}

    // Reports the announced count, which can differ from the coordinator's list between the moment
    // that list is replaced and the matching insert, remove or reload call.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(KSMessageTableView::columnSpecs().size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        const auto& specs = KSMessageTableView::columnSpecs();
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
            section >= static_cast<int>(specs.size())) {
            return {};
        }
        return QString::fromUtf8(specs[static_cast<std::size_t>(section)].title);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& rows = coordinator_.messages();
        // The row is checked against the live list rather than rows_, because the list may already
        // be shorter than the announced count.
        if (role != Qt::DisplayRole || !index.isValid() || static_cast<std::size_t>(index.row()) >= rows.size()) {
            return {};
        }
        const KSMessage& m = rows[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
            case 0:
                return QString::fromStdString(formatTimestamp(m.ts));
            case 1:
                return QString::fromStdString(typeName(m));
            case 2:
                // From 0x80 to 0xEF the low four bits plus one are shown: 0x90 gives 1 and 0x9F
                // gives 16. Any other first byte, such as 0xF8, gives a dash.
                return m.s0 >= 0x80 && m.s0 <= 0xEF ? QString::number((m.s0 & 0x0F) + 1) : QStringLiteral("-");
            case 3:
                return QString::fromStdString(dataText(m));
            default:
                return QString::fromStdString(hexText(m));
        }
    }

    // Qt takes an inclusive last row, so inserting 50 rows at 1950 announces 1950 to 1999. The
    // count must be at least 1, which the view's insertRows() checks, and rows_ changes between
    // the begin and end calls as Qt requires.
    void insert(int first, int count) {
        beginInsertRows({}, first, first + count - 1);
        rows_ += count;
        endInsertRows();
    }
    void remove(int first, int count) {
        beginRemoveRows({}, first, first + count - 1);
        rows_ -= count;
        endRemoveRows();
    }
    void reload() {
        beginResetModel();
        rows_ = static_cast<int>(coordinator_.messages().size());
        endResetModel();
    }

private:
    const KSMessageTableCoordinator& coordinator_;
    int rows_ = 0;
};

namespace {

class CellDelegate : public QStyledItemDelegate {
public:
    CellDelegate(const KSMessageTableCoordinator& c, QObject* parent) : QStyledItemDelegate(parent), coordinator_(c) {}

    // Draws in coordinates local to the cell: the painter is moved to the cell's corner and
    // clipped to its size, and save and restore keep this from affecting the next cell. The row's
    // background and selection are painted again for each cell, beneath its content.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QRect rect = option.rect;
        ui::QtPainter p(*painter);
        p.save();
        p.translate(rect.x(), rect.y());
        const ui::Rect bounds{{0, 0}, {static_cast<double>(rect.width()), static_cast<double>(rect.height())}};
        p.clipRect(bounds);
        KSRowView& row = pool_.rowView(index.row());
        row.drawBackground(p, bounds);
        if (option.state & QStyle::State_Selected) row.drawSelection(p, bounds);
        const auto& specs = KSMessageTableView::columnSpecs();
        if (index.column() >= 0 && index.column() < static_cast<int>(specs.size())) {
            if (auto cell = pool_.cell(specs[static_cast<std::size_t>(index.column())].identifier,
                                       coordinator_.messages(), index.row())) {
                KSMessageCellPool::draw(*cell, p, bounds.size);
            }
        }
        p.restore();
    }

private:
    const KSMessageTableCoordinator& coordinator_;
    // Mutable because paint() is const while fetching a row view or a cell may change the pool.
    mutable KSMessageCellPool pool_;
};

}  // namespace

const std::vector<KSMessageTableView::ColumnSpec>& KSMessageTableView::columnSpecs() {
    // The order is the column index that data() switches on and the delegate looks up, so a column
    // moved here has to move there too. The last number is the column's minimum width.
    static const std::vector<ColumnSpec> specs{
        {"time", "Time", 105, 52.5}, {"type", "Type", 86, 43}, {"ch", "Ch", 24, 20},
        {"data", "Data", 212, 106},  {"raw", "Raw", 68, 34},
    };
    return specs;
}

KSMessageTableView::KSMessageTableView(Value value, ui::Scheduler& mainQueue, ui::Pasteboard& pasteboard,
                                       ui::MenuPresenter* menus, QWidget* parent)
    : QTableView(parent),
      coordinator_(std::make_shared<Coordinator>(std::move(value), mainQueue, pasteboard)),
      menus_(menus) {
    setObjectName("messageTable");
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ui::toQColor(grey(0.09)));
    pal.setColor(QPalette::Window, ui::toQColor(grey(0.09)));
    setPalette(pal);
    setAutoFillBackground(true);
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // visibleMaxY() adds the scroll bar's value to a height in pixels, so the bar must count
    // pixels and not rows.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setFocusPolicy(Qt::StrongFocus);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    // contentHeight() multiplies the row count by kRowHeight, so every section needs exactly this
    // height. Another height would misplace the end against which freezing and unfreezing are
    // measured.
    verticalHeader()->setDefaultSectionSize(static_cast<int>(Coordinator::kRowHeight));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    model_ = new KSMessageTableModel(*coordinator_, this);
    setModel(model_);
    auto* header = new KSNonClickableHeaderView(this);
    setHorizontalHeader(header);
    header->setFixedHeight(24);
    header->setMinimumSectionSize(20);  // the narrowest column's minimum
    setItemDelegate(new CellDelegate(*coordinator_, this));
    // Widths belong to the header's sections, so they are set after both the model and the new
    // header are in place.
    const auto& specs = columnSpecs();
    for (std::size_t i = 0; i < specs.size(); ++i)
        setColumnWidth(static_cast<int>(i), static_cast<int>(specs[i].width));

    // Weak, so the two callbacks do not keep the coordinator alive if they are copied elsewhere.
    std::weak_ptr<Coordinator> weak = coordinator_;
    menuProvider = [weak]() -> std::shared_ptr<ui::Menu> {
        auto c = weak.lock();
        return c ? c->makeContextMenu() : nullptr;
    };
    copyAction = [weak] {
        if (auto c = weak.lock()) c->copyRows();
    };
    // Comes after the model is created, since the surface methods read model_.
    coordinator_->setSurface(this);
    // setModel() gives the view a new selection model, so this connection has to follow it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { coordinator_->selectionDidChange(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { coordinator_->scrollViewDidScroll(); });
    // The range can change while the value stays, for example when the rows or the viewport change
    // height, and that alone can bring the end into view.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { coordinator_->scrollViewDidScroll(); });
}

KSMessageTableView::~KSMessageTableView() {
    // The coordinator is shared and may outlive the view; with no surface its update and event
    // methods return early instead of calling into a destroyed table.
    coordinator_->setSurface(nullptr);
}

void KSMessageTableView::update(Value value) {
    coordinator_->update(std::move(value));
}

// Both shortcuts are taken before the base class sees them; its own copy would put just the
// current cell's text on the clipboard. On macOS Qt reports the Command key as ControlModifier.
void KSMessageTableView::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_A) {
            selectAll();
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_C) {
            if (copyAction) copyAction();
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

void KSMessageTableView::mousePressEvent(QMouseEvent* event) {
    // rowAt() gives -1 below the last row. A right press there leaves the selection alone and
    // still opens the menu.
    const int row = rowAt(static_cast<int>(event->position().y()));
    const bool selected = row >= 0 && selectionModel()->isRowSelected(row, {});
    if (event->button() == Qt::RightButton) {
        // A row that is already selected keeps the whole selection, so the menu's copies apply to
        // all selected rows.
        if (row >= 0 && !selected) {
            // The row becomes the anchor of a later Shift click, as a left click would make it.
            selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
            selectRows({row});
        }
        showMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    // With Shift or Control held the click goes to Qt, which extends or toggles the selection.
    // With several rows selected it goes there too and narrows the selection to the clicked row.
    if (event->button() == Qt::LeftButton && selected &&
        !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        const auto rows = selectedRows();
        if (rows.size() == 1 && rows.front() == row) {
            // A click on the only selected row deselects it.
            selectionModel()->clearSelection();
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void KSMessageTableView::contextMenuEvent(QContextMenuEvent* event) {
    // The right press has shown the menu already.
    event->accept();
}

void KSMessageTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    // Runs after the base class has handled the new size. A taller viewport can reach the end
    // without any scrolling, and that should end a freeze as well.
    coordinator_->scrollViewDidScroll();
}

void KSMessageTableView::showMenu(const QPoint& at) {
    if (!menuProvider || !menus_) return;
    // The provider returns null once the coordinator is gone, and then no menu appears.
    if (auto menu = menuProvider()) menus_->popUp(menu, at.x(), at.y());
}

double KSMessageTableView::contentHeight() const {
    // Counts the rows the table shows, not those waiting in the host: with 100 shown this is 2600
    // during a freeze, whatever has arrived since.
    return model_->rowCount() * Coordinator::kRowHeight;
}
double KSMessageTableView::visibleHeight() const {
    return viewport()->height();
}
double KSMessageTableView::visibleMaxY() const {
    return verticalScrollBar()->value() + viewport()->height();
}

void KSMessageTableView::insertRows(int first, int count) {
    if (count > 0) model_->insert(first, count);
}

void KSMessageTableView::removeRows(int first, int count) {
    if (count > 0) model_->remove(first, count);
}

void KSMessageTableView::reloadData() {
    // A reset drops Qt's selection; the table keeps the selected indexes
    // that still exist, silently, as a reload does.
    const auto kept = selectedRows();
    model_->reload();
    std::vector<int> valid;
    for (int row : kept) {
        if (row < model_->rowCount()) valid.push_back(row);
    }
    if (!valid.empty()) {
        // Blocking the selection model keeps the host from hearing of this restore. It also keeps
        // the view from hearing of it, so the viewport is repainted explicitly below.
        QSignalBlocker block(selectionModel());
        selectRows(valid);
    }
    viewport()->update();
}

void KSMessageTableView::scrollRowToVisible(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // Qt may put off the layout after rows change, leaving the scroll bar with its old range;
    // without this the scroll to a new last row could stop short.
    executeDelayedItemsLayout();
    scrollTo(model_->index(row, 0), QAbstractItemView::EnsureVisible);
}

std::vector<int> KSMessageTableView::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    // Qt does not promise an order, while the coordinator compares this list with an ascending one
    // and copies rows in the order given.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void KSMessageTableView::selectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    const int lastColumn = model_->columnCount() - 1;
    for (int row : rows) {
        if (row < 0 || row >= model_->rowCount()) continue;
        selection.select(model_->index(row, 0), model_->index(row, lastColumn));
    }
    // Clearing and selecting in one call makes a single change, so the coordinator does not see an
    // empty selection in between. With no valid rows the selection is just cleared.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace qv::kestrul
