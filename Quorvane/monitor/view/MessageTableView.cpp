#include "Quorvane/monitor/view/MessageTableView.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/monitor/view/MessageTableCells.h"
#include "Quorvane/monitor/view/MessageTableColumns.h"
#include "Quorvane/monitor/view/NonClickableTableHeaderView.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/base/HashCombine.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/TextPalette.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"

namespace qv {

namespace {

// The row greys, with the texts on them, are held to reading contrast in TextPalette.h.
constexpr ui::Color kEvenRow = ui::monitorText::evenRow;
constexpr ui::Color kOddRow = ui::monitorText::oddRow;
// Stored widths are the user's; a huge one still fits Qt's int.
constexpr double kLargestWidth = 100000;

}  // namespace

// The rows are the coordinator's; the model keeps only the count the table
// has been told about, so each insert and removal is announced as it happens.
class MessageTableModel : public QAbstractTableModel {
public:
    MessageTableModel(const MessageTableCoordinator& c, QObject* parent) : QAbstractTableModel(parent), c_(c) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(messageTableColumns().size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) {
            return {};
        }
        return QString::fromUtf8(messageTableColumns()[static_cast<std::size_t>(section)].title);
    }
    // Texts for accessibility and item queries; painting does not read them.
    QVariant data(const QModelIndex& index, int role) const override {
        const MessageRows& rows = c_.messages();
        if ((role != Qt::DisplayRole && role != Qt::AccessibleTextRole) || !index.isValid() || index.row() >= rows_ ||
            static_cast<std::size_t>(index.row()) >= rows.size()) {
            return {};
        }
        const Message& m = *rows[static_cast<std::size_t>(index.row())];
        const auto& parent = c_.parent();
        if (index.column() == 4) return QString::fromStdString(messageDetailText(m));
        return QString::fromStdString(
            MessageTableCellSet::columnText(index.column(), m, parent.lowerZone, parent.upperZone));
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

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
    // The first `removed` rows leave and as many come at the end: the count
    // stays, every row and persistent index moves up by `removed`.
    void slide(int removed) {
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& i : from) {
            to.push_back(i.row() >= removed ? index(i.row() - removed, i.column()) : QModelIndex());
        }
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    void reset(int count) {
        beginResetModel();
        rows_ = count;
        endResetModel();
    }
    void changed(int first, int count) {
        Q_EMIT dataChanged(index(first, 0), index(first + count - 1, columnCount() - 1));
    }

private:
    const MessageTableCoordinator& c_;
    int rows_ = 0;
};

namespace {

// What decides a kept cell's pixels: a stream shows a few dozen distinct
// sources, types, channels, notes and raw bytes, but every row is new on
// every tick, so all columns but the time are painted once per look and
// copied after.
struct CellLook {
    int column = 0;
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    bool odd = false;
    bool selected = false;
    std::string text;
    std::uint32_t colorOrBytes = 0;  // the type badge's colour, the data cell's voice message
    bool operator==(const CellLook&) const = default;
};

struct CellLookHash {
    std::size_t operator()(const CellLook& k) const {
        std::size_t h = std::hash<std::string>()(k.text);
        for (std::size_t v : {std::size_t(k.column), std::size_t(k.size.width()), std::size_t(k.size.height()),
                              std::size_t(k.format), std::size_t(k.odd) * 2 + k.selected, std::size_t(k.colorOrBytes)})
            h = hashCombine(h, v);
        return h;
    }
};

// The look of a cell whose pixels follow from its column's text (and the
// badge's colour) or, for the data column, from a voice message's bytes (and
// a controller's name); none for the time and anything else.
std::optional<CellLook> cellLook(int column, const Message& m, const MessageTableValue& parent) {
    CellLook look;
    look.column = column;
    switch (column) {
        case 1:
        case 3:
        case 5:
            look.text = MessageTableCellSet::columnText(column, m, parent.lowerZone, parent.upperZone);
            return look;
        case 2:
            look.text = MessageTableCellSet::columnText(column, m, parent.lowerZone, parent.upperZone);
            look.colorOrBytes = ui::toQColor(typeBadgeColor(m)).rgba();
            return look;
        case 4:
            if (const auto* v = dynamic_cast<const VoiceMessage*>(&m)) {
                const auto [d1, d2] = v->dataBytes();
                look.colorOrBytes = std::uint32_t(v->statusByte()) << 16 | std::uint32_t(d1) << 8 | d2;
                // A controller's name follows a setting the bytes do not show.
                if ((v->statusByte() & 0xF0) == 0xB0) look.text = ccDisplayName(d1);
                return look;
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The image a raster painter draws into, where it draws at whole pixels
// without scaling, at full opacity; null elsewhere.
QImage* rasterTarget(QPainter& painter) {
    QPaintEngine* engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxTranslate || device.dx() != std::round(device.dx()) ||
        device.dy() != std::round(device.dy()) || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver ||
        painter.layoutDirection() == Qt::RightToLeft)
        return nullptr;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    return image->devicePixelRatio() == 1.0 ? image : nullptr;
}

}  // namespace

// Paints the visible rows in one pass, row by row: the stripe (and the
// selection) in one fill, then the cells. A cell whose look was painted
// before is copied from the pixels kept then, which are the very pixels
// painting it gave. Qt's per-cell painting (an item option, the model and the
// selection asked, a save and clip per cell) cost more than most of the cells
// themselves at a thousand rows a second.
class MessageRowPainter {
public:
    explicit MessageRowPainter(const MessageTableCoordinator& c) : c_(c) {}

    static constexpr std::size_t kColumns = std::tuple_size_v<std::remove_cvref_t<decltype(messageTableColumns())>>;

    // The geometry of one paint: the table's columns and the paint's region.
    struct Frame {
        QPainter& painter;
        const QRegion& region;
        std::array<QRect, kColumns> columns;  // x and width in the viewport; empty when hidden
        int count = 0;                        // columns in use
        int right = 0;                        // where the last column ends
    };

    // `stripeRight`: where the row's stripe ends, past the last column when
    // the stripe runs on beside the columns.
    void paintRow(Frame& f, int row, const QRect& band, bool selected, int stripeRight) const {
        const MessageRows& rows = c_.messages();
        QPainter& painter = f.painter;
        if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || !rows[static_cast<std::size_t>(row)]) {
            // The viewport is not filled beneath the cells; beside them the stripe runs on.
            painter.fillRect(QRect(band.x(), band.y(), f.right - band.x(), band.height()), ui::toQColor(kEvenRow));
            if (stripeRight > f.right)
                painter.fillRect(QRect(f.right, band.y(), stripeRight - f.right, band.height()),
                                 ui::toQColor(row % 2 != 0 ? kOddRow : kEvenRow));
            return;
        }
        const MessagePtr& message = rows[static_cast<std::size_t>(row)];
        const bool odd = row % 2 != 0;
        QImage* target = rasterTarget(painter);
        struct Cell {
            QRect rect;
            std::optional<CellLook> look;
            const QImage* kept = nullptr;
            std::optional<QRgb> ground;  // the stripe's pixel, before the cell painted on it
        };
        std::array<Cell, kColumns> cells;
        for (int c = 0; c < f.count; ++c) {
            Cell& cell = cells[static_cast<std::size_t>(c)];
            const QRect& column = f.columns[static_cast<std::size_t>(c)];
            cell.rect = QRect(column.x(), band.y(), column.width(), band.height());
            if (cell.rect.isEmpty() || !f.region.intersects(cell.rect)) {
                cell.rect = {};
                continue;
            }
            if (target) cell.look = cellLook(c, *message, c_.parent());
            if (!cell.look) continue;
            cell.look->size = cell.rect.size();
            cell.look->format = target->format();
            cell.look->odd = odd;
            cell.look->selected = selected;
            if (auto it = kept_.find(*cell.look); it != kept_.end()) cell.kept = &it->second;
        }
        // The stripe in one fill a row. A kept look holds its cell's pixels up
        // to its last drawn column: the rest of the cell is this stripe.
        const QColor stripe = ui::toQColor(odd ? kOddRow : kEvenRow);
        const QColor selection = ui::toQColor(ui::monitorText::selectionFill());
        const QRect whole(band.x(), band.y(), stripeRight - band.x(), band.height());
        painter.fillRect(whole, stripe);
        if (selected) painter.fillRect(whole, selection);
        for (Cell& cell : cells)
            if (!cell.rect.isNull() && !cell.kept && cell.look)
                cell.ground = pixelAt(painter, *target, cell.rect.topLeft());
        const ui::Color surface = ui::monitorText::rowSurface(odd, selected);
        const auto& parent = c_.parent();
        for (int c = 0; c < f.count; ++c) {
            Cell& cell = cells[static_cast<std::size_t>(c)];
            if (cell.rect.isNull()) continue;
            if (cell.kept) {
                painter.drawImage(cell.rect.topLeft(), *cell.kept);
                continue;
            }
            ui::QtPainter p(painter);
            // The table clips to whole cells only; its badges and bars repeat on every row.
            p.setKeepsSmallFills(true);
            const ui::Size size{static_cast<double>(cell.rect.width()), static_cast<double>(cell.rect.height())};
            if (MessageTableCellSet::drawsWithinBounds(c)) {
                // No state to save and clip to restore for the time of every row.
                painter.translate(cell.rect.x(), cell.rect.y());
                cells_.draw(c, message, parent.lowerZone, parent.upperZone, p, size, surface);
                painter.translate(-cell.rect.x(), -cell.rect.y());
                continue;
            }
            p.save();
            p.translate(cell.rect.x(), cell.rect.y());
            p.clipRect({{0, 0}, size});
            cells_.draw(c, message, parent.lowerZone, parent.upperZone, p, size, surface);
            p.restore();
        }
        // After the row: clearing the kept looks must not pull an image from under a cell still to draw.
        for (Cell& cell : cells)
            if (!cell.rect.isNull() && !cell.kept && cell.look)
                keep(painter, *target, std::move(*cell.look), cell.rect, cell.ground);
    }

private:
    static constexpr std::size_t kMaxKeptCells = 1024;
    static constexpr std::size_t kMaxKeptBytes = 8u << 20;

    // A pixel of a 32-bit target, at a point of the painter's; none elsewhere.
    static std::optional<QRgb> pixelAt(const QPainter& painter, const QImage& target, const QPoint& at) {
        const QPoint p = painter.deviceTransform().map(at);
        if (target.depth() != 32 || !target.rect().contains(p)) return std::nullopt;
        return reinterpret_cast<const QRgb*>(target.constScanLine(p.y()))[p.x()];
    }

    // The cell's box up to its last column that is not all `ground`: most of
    // a row's cells end in plain stripe (a data cell's right half), and
    // keeping only what was drawn lets every look of a stream fit the budget.
    static QRect drawnPart(const QImage& target, const QRect& box, std::optional<QRgb> ground) {
        if (!ground || target.depth() != 32) return box;
        int last = box.left();  // at least one column, so the image is never null
        for (int y = box.top(); y <= box.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(target.constScanLine(y));
            for (int x = box.right(); x > last; --x)
                if (line[x] != *ground) {
                    last = x;
                    break;
                }
        }
        return QRect(box.left(), box.top(), last - box.left() + 1, box.height());
    }
    // Kept only when the whole cell was painted: not cut by the painter's or the paint event's clip.
    void keep(QPainter& painter, const QImage& target, CellLook look, const QRect& r,
              std::optional<QRgb> ground) const {
        const QRect onDevice = painter.deviceTransform().mapRect(r);
        const QRegion system = painter.paintEngine()->systemClip();
        // (QRegion::contains asks for an overlap, not for the whole box.)
        const auto covers = [](const QRegion& region, const QRect& box) {
            if (region.rectCount() == 1) return region.boundingRect().contains(box);
            return QRegion(box).subtracted(region).isEmpty();
        };
        if (!target.rect().contains(onDevice) || (painter.hasClipping() && !covers(painter.clipRegion(), r)) ||
            (!system.isEmpty() && !covers(system, onDevice)))
            return;
        // A look is kept the second time it is painted: a row of its own (a
        // stream of ever new values) costs no copy of its pixels.
        if (seen_.size() >= kMaxKeptCells) seen_.clear();
        if (seen_.insert(look).second) return;
        QImage pixels = target.copy(drawnPart(target, onDevice, ground));
        keptBytes_ += static_cast<std::size_t>(pixels.sizeInBytes());
        if (kept_.size() >= kMaxKeptCells || keptBytes_ > kMaxKeptBytes) {
            kept_.clear();
            keptBytes_ = static_cast<std::size_t>(pixels.sizeInBytes());
        }
        kept_.emplace(std::move(look), std::move(pixels));
    }

    const MessageTableCoordinator& c_;
    mutable MessageTableCellSet cells_;
    mutable std::unordered_map<CellLook, QImage, CellLookHash> kept_;
    mutable std::unordered_set<CellLook, CellLookHash> seen_;
    mutable std::size_t keptBytes_ = 0;
};

namespace {

// The rows are painted by the view itself; the delegate answers only for the
// fixed row height Qt asks it about.
class MessageRowHeightDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {10, static_cast<int>(kMessageTableRowHeight)};
    }
};

}  // namespace

MessageTableView::MessageTableView(Value value, MessageTableServices services, ui::MenuPresenter* menus,
                                   QWidget* parent)
    : QTableView(parent),
      coordinator_(std::make_shared<Coordinator>(std::move(value), std::move(services))),
      menus_(menus) {
    setObjectName("messageTable");
    setAccessibleName("MIDI Messages");
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ui::toQColor(kEvenRow));
    pal.setColor(QPalette::Window, ui::toQColor(kEvenRow));
    setPalette(pal);
    setAutoFillBackground(true);
    // Every cell fills its own background and paintEvent what no cell
    // covers, so the viewport is not filled first on every tick.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setAlternatingRowColors(false);
    setSortingEnabled(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Only when the columns cannot shrink into the view (see fitColumns).
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setFocusPolicy(Qt::StrongFocus);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(static_cast<int>(kMessageTableRowHeight));
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    model_ = new MessageTableModel(*coordinator_, this);
    setModel(model_);
    header_ = new NonClickableTableHeaderView(this);
    setHorizontalHeader(header_);
    header_->setFixedHeight(28);
    // Qt has one minimum for all sections: the narrowest column's. The others'
    // are kept in columnResized.
    header_->setMinimumSectionSize(static_cast<int>(messageTableColumns()[3].minWidth));
    setItemDelegate(new MessageRowHeightDelegate(this));
    rowPainter_ = std::make_unique<MessageRowPainter>(*coordinator_);

    for (double w : coordinator_->storedColumnWidths()) desiredWidths_.push_back(std::min(w, kLargestWidth));
    fitColumns();
    connect(header_, &QHeaderView::sectionResized, this,
            [this](int logical, int, int newSize) { columnResized(logical, newSize); });

    std::weak_ptr<Coordinator> weak = coordinator_;
    menuProvider = [weak]() -> std::shared_ptr<ui::Menu> {
        auto c = weak.lock();
        return c ? c->buildContextMenu() : nullptr;
    };
    coordinator_->setSurface(this);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Rows leaving the table take their part of the selection along, but
        // the user picked nothing: the tab keeps the messages it shows.
        if (!changingRows_) coordinator_->selectionDidChange();
    });
    auto* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { coordinator_->rows().boundsDidChange(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { coordinator_->rows().boundsDidChange(); });
    // Wheel, arrows, page clicks and slider drags all come as slider actions.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { coordinator_->rows().liveScrollDidChange(); });
}

MessageTableView::~MessageTableView() {
    // The base classes' teardown may still change the selection or the
    // scroll range: nothing may reach the coordinator after this.
    disconnect(selectionModel(), nullptr, this, nullptr);
    disconnect(verticalScrollBar(), nullptr, this, nullptr);
    disconnect(header_, nullptr, this, nullptr);
    coordinator_->setSurface(nullptr);
    menuProvider = nullptr;
}

void MessageTableView::update(Value value) {
    coordinator_->update(std::move(value));
}

std::vector<double> MessageTableView::columnWidths() const {
    std::vector<double> out;
    for (int i = 0; i < model_->columnCount(); ++i) out.push_back(columnWidth(i));
    return out;
}

void MessageTableView::columnResized(int logical, int newSize) {
    if (applyingWidths_) return;
    const auto& columns = messageTableColumns();
    if (logical < 0 || logical >= static_cast<int>(columns.size())) return;
    const int minimum = static_cast<int>(columns[static_cast<std::size_t>(logical)].minWidth);
    if (newSize < minimum) {
        applyingWidths_ = true;
        header_->resizeSection(logical, minimum);
        applyingWidths_ = false;
    }
    // The user's widths are the ones kept: what the view had to give up in
    // the other columns comes back when it is wide enough again.
    desiredWidths_[static_cast<std::size_t>(logical)] = columnWidth(logical);
    coordinator_->saveColumnWidths(desiredWidths_);
}

void MessageTableView::fitColumns() {
    // A view narrower than the columns (the detail pane open beside it) would
    // push Raw out of sight: Data gives up width first, then Source, then Raw,
    // each down to its minimum. Only past that does the view scroll sideways.
    std::vector<double> widths = desiredWidths_;
    double overflow = -static_cast<double>(viewport()->width());
    for (double w : widths) overflow += w;
    const auto& columns = messageTableColumns();
    for (std::size_t c : {std::size_t{4}, std::size_t{1}, std::size_t{5}}) {
        if (overflow <= 0) break;
        const double give = std::min(overflow, std::max(0.0, widths[c] - columns[c].minWidth));
        widths[c] -= give;
        overflow -= give;
    }
    applyingWidths_ = true;
    for (std::size_t i = 0; i < widths.size(); ++i)
        if (columnWidth(static_cast<int>(i)) != static_cast<int>(widths[i]))
            setColumnWidth(static_cast<int>(i), static_cast<int>(widths[i]));
    applyingWidths_ = false;
}

// --- events ------------------------------------------------------------------------

void MessageTableView::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (event->key() == Qt::Key_A && mods == Qt::ControlModifier) {
        selectAll();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_A && (mods & Qt::ControlModifier)) {
        // Ctrl+Shift+A is no select-all, and Qt's own handling would take it.
        event->ignore();
        return;
    }
    QTableView::keyPressEvent(event);
    switch (event->key()) {
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            coordinator_->rows().liveScrollDidChange();
            break;
        default:
            break;
    }
}

void MessageTableView::mousePressEvent(QMouseEvent* event) {
    const int row = rowAt(static_cast<int>(event->position().y()));
    const bool selected = row >= 0 && selectionModel()->isRowSelected(row, {});
    if (event->button() == Qt::RightButton) {
        if (row >= 0 && !selected) {
            // The row becomes the anchor of a later Shift click, as a left click makes it.
            selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
            selectRows({row});
        }
        showMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && selected &&
        !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        const auto rows = selectedRows();
        if (rows.size() == 1 && rows.front() == row) {
            clearSelection();
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void MessageTableView::contextMenuEvent(QContextMenuEvent* event) {
    // A right press has shown the menu already; the menu key shows it here.
    if (event->reason() == QContextMenuEvent::Keyboard) showMenu(event->globalPos());
    event->accept();
}

void MessageTableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) fitColumns();
    coordinator_->rows().boundsDidChange();
}

void MessageTableView::paintEvent(QPaintEvent* event) {
    const QRegion& region = event->region();
    QPainter painter(viewport());
    QRegion uncovered = region;
    uncovered -= QRect(-horizontalOffset(), -verticalOffset(), header_->length(), verticalHeader()->length());
    if (!uncovered.isEmpty()) {
        const QBrush base = viewport()->palette().brush(viewport()->backgroundRole());
        for (const QRect& r : uncovered) painter.fillRect(r, base);
    }
    MessageRowPainter::Frame frame{painter, region, {}, model_->columnCount(), header_->length() - horizontalOffset()};
    frame.count = std::min(frame.count, static_cast<int>(frame.columns.size()));
    for (int c = 0; c < frame.count; ++c)
        if (!isColumnHidden(c))
            frame.columns[static_cast<std::size_t>(c)] = QRect(columnViewportPosition(c), 0, columnWidth(c), 1);
    // A row's stripe and selection run the table's whole width, past the
    // last column to the scroll bar, as its cells' do.
    const QRect beside(frame.right, 0, viewport()->width(), viewport()->height());
    const QRegion right = uncovered.intersected(beside);
    // Painted whole beside the columns (as on every tick), an unselected
    // row's stripe runs on in the same fill: it is the same colour.
    const QRect besideShown = beside.intersected(viewport()->rect());
    const bool wholeBeside = !besideShown.isEmpty() && right.rectCount() == 1 && right.boundingRect() == besideShown;
    const TableSurface::RowRange rows = visibleRows();
    for (int row = rows.first; row < rows.first + rows.count; ++row) {
        const QRect band(-horizontalOffset(), rowViewportPosition(row), header_->length(), rowHeight(row));
        if (band.isEmpty() || !region.intersects(QRect(0, band.y(), viewport()->width(), band.height()))) continue;
        const bool odd = row % 2 != 0, chosen = selectionModel()->isRowSelected(row, {});
        const QRect outside(beside.x(), band.y(), beside.width(), band.height());
        int stripeRight = frame.right;
        if (wholeBeside && !chosen) {
            stripeRight = besideShown.right() + 1;
        } else if (wholeBeside) {
            painter.fillRect(outside.intersected(besideShown), ui::toQColor(ui::monitorText::rowSurface(odd, chosen)));
        } else if (!right.isEmpty()) {
            for (const QRect& r : right.intersected(outside))
                painter.fillRect(r, ui::toQColor(ui::monitorText::rowSurface(odd, chosen)));
        }
        rowPainter_->paintRow(frame, row, band, chosen, stripeRight);
    }
}

void MessageTableView::showMenu(const QPoint& at) {
    if (!menuProvider || !menus_) return;
    if (auto menu = menuProvider()) menus_->popUp(menu, at.x(), at.y());
}

// --- TableSurface -------------------------------------------------------------------

int MessageTableView::rowCount() const {
    return model_->rowCount();
}

template <typename Change>
void MessageTableView::changeRows(Change&& change) {
    // Qt reports a selection that rows take with them: no pick of the user's.
    changingRows_ = true;
    change();
    // Qt lays the rows out again from a zero timer, which repaints the whole
    // viewport a second time after the paint this change asks for: done now,
    // a tick paints once.
    executeDelayedItemsLayout();
    changingRows_ = false;
}

void MessageTableView::insertRows(int first, int count) {
    if (count > 0) changeRows([&] { model_->insert(first, count); });
}

void MessageTableView::removeRows(int first, int count) {
    if (count > 0) changeRows([&] { model_->remove(first, count); });
}

void MessageTableView::slideRows(int removed, int added) {
    // A full history slides on every tick. Announced as a removal and an
    // insert, Qt's hidden row header shifts and regrows its per-row list each
    // time, and now and then copies the whole list into fresh memory (a 20 ms
    // tick at 200,000 rows). With as many rows in as out it is one layout
    // change that leaves the header's rows alone.
    if (removed <= 0 || removed != added || removed > model_->rowCount()) {
        TableSurface::slideRows(removed, added);
        return;
    }
    sliding_ = true;
    changeRows([&] {
        const auto kept = selectedRows();
        model_->slide(removed);
        if (kept.empty()) return;
        // The selection moves with its rows, as a removal moves it.
        std::vector<int> moved;
        moved.reserve(kept.size());
        for (int row : kept) {
            if (row >= removed) moved.push_back(row - removed);
        }
        selectRows(moved);
    });
    sliding_ = false;
    viewport()->update();
}

void MessageTableView::reloadAll() {
    // A reset clears Qt's selection; a reload keeps the selected rows that
    // still exist, and reports nothing.
    const auto kept = selectedRows();
    const int count = static_cast<int>(coordinator_->messages().size());
    model_->reset(count);
    executeDelayedItemsLayout();
    std::vector<int> still;
    for (int row : kept) {
        if (row < count) still.push_back(row);
    }
    if (!still.empty()) coordinator_->reselectRows(still);
    viewport()->update();
}

void MessageTableView::recount(int newCount) {
    const int rows = model_->rowCount();
    if (newCount > rows) insertRows(rows, newCount - rows);
    if (newCount < rows) removeRows(newCount, rows - newCount);
}

void MessageTableView::reloadRows(int first, int count) {
    if (count <= 0) return;
    model_->changed(first, count);
    viewport()->update();
}

TableSurface::RowRange MessageTableView::visibleRows() const {
    const int rows = model_->rowCount();
    if (rows == 0 || viewport()->height() <= 0) return {};
    const double top = verticalScrollBar()->value();
    const int first = std::clamp(static_cast<int>(top / kMessageTableRowHeight), 0, rows - 1);
    const int last =
        std::clamp(static_cast<int>((top + viewport()->height() - 1) / kMessageTableRowHeight), 0, rows - 1);
    return {first, last - first + 1};
}

void MessageTableView::doItemsLayout() {
    // A slide keeps the count of rows: where nothing the layout follows from
    // changed since the last, it would only find the same scroll range and
    // header places again, and what it leaves to do is the repaint.
    if (sliding_ && laidOutFor_ == geometryInputs()) {
        if (!verticalHeader()->updatesEnabled()) verticalHeader()->setUpdatesEnabled(true);
        viewport()->update();
        return;
    }
    QTableView::doItemsLayout();
}

void MessageTableView::updateGeometries() {
    QTableView::updateGeometries();
    laidOutFor_ = geometryInputs();
}

MessageTableView::GeometryInputs MessageTableView::geometryInputs() const {
    return {verticalHeader()->length(), horizontalHeader()->length(), size(), viewport()->size()};
}

void MessageTableView::updateGeometriesIfChanged() {
    // A followed stream's tick lays the rows out as it slides them, then
    // scrolls to the last: a second layout of the same rows would find the
    // same range and only cost the main thread.
    if (laidOutFor_ != geometryInputs()) updateGeometries();
}

void MessageTableView::scrollRowToVisible(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // The scroll range must know the rows just announced.
    updateGeometriesIfChanged();
    auto* bar = verticalScrollBar();
    const int top = static_cast<int>(row * kMessageTableRowHeight);
    const int bottom = top + static_cast<int>(kMessageTableRowHeight);
    const int height = viewport()->height();
    if (top < bar->value()) {
        bar->setValue(top);
    } else if (bottom > bar->value() + height) {
        bar->setValue(bottom - height);
    }
}

ui::Rect MessageTableView::clipBounds() const {
    return {{static_cast<double>(horizontalScrollBar()->value()), static_cast<double>(verticalScrollBar()->value())},
            {static_cast<double>(viewport()->width()), static_cast<double>(viewport()->height())}};
}

double MessageTableView::documentHeight() const {
    return model_->rowCount() * kMessageTableRowHeight;
}

void MessageTableView::setBoundsOrigin(ui::Point origin) {
    updateGeometriesIfChanged();
    verticalScrollBar()->setValue(static_cast<int>(origin.y));
}

std::vector<int> MessageTableView::selectedRows() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void MessageTableView::selectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    const int lastColumn = model_->columnCount() - 1;
    const int count = model_->rowCount();
    // Runs of adjacent rows become one range, so selecting everything is cheap.
    std::size_t i = 0;
    while (i < rows.size()) {
        if (rows[i] < 0 || rows[i] >= count) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1 && rows[j + 1] < count) ++j;
        selection.select(model_->index(rows[i], 0), model_->index(rows[j], lastColumn));
        i = j + 1;
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace qv
