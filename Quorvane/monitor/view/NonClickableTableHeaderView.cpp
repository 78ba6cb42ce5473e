#include "Quorvane/monitor/view/NonClickableTableHeaderView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

#include "Quorvane/monitor/view/MessageTableCells.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv {

NonClickableTableHeaderView::NonClickableTableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    setStretchLastSection(false);
    setSectionResizeMode(QHeaderView::Interactive);
}

bool NonClickableTableHeaderView::passesPressAt(double x) const {
    if (count() == 0) return false;
    for (int visual = 0; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        const double left = sectionViewportPosition(logical);
        const double right = left + sectionSize(logical);
        if (std::abs(x - right) <= kEdgeSlop) return true;
        // The first column's left edge is the table's: it resizes nothing.
        if (visual > 0 && std::abs(x - left) <= kEdgeSlop) return true;
    }
    return false;
}

void NonClickableTableHeaderView::setModel(QAbstractItemModel* model) {
    QHeaderView::setModel(model);
    // The table's model changes its layout only to move rows (a full history
    // sliding on every tick), which leaves every column as it was; as an item
    // view of its own the header would lay itself out and paint its titles
    // again each time. Its sections still follow layout changes that concern them.
    if (model) disconnect(model, SIGNAL(layoutChanged()), this, SLOT(_q_layoutChanged()));
}

void NonClickableTableHeaderView::mousePressEvent(QMouseEvent* event) {
    if (passesPressAt(event->position().x())) {
        QHeaderView::mousePressEvent(event);
        return;
    }
    event->accept();
}

void NonClickableTableHeaderView::paintEvent(QPaintEvent* event) {
    {
        // The space right of the last column is header too.
        QPainter painter(viewport());
        ui::QtPainter p(painter);
        p.fillRect({{0, 0}, {static_cast<double>(viewport()->width()), static_cast<double>(viewport()->height())}},
                   ui::Color::rgb(DarkHeaderCell::kWhite, DarkHeaderCell::kWhite, DarkHeaderCell::kWhite));
    }
    QHeaderView::paintEvent(event);
}

void NonClickableTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid() || !model()) return;
    const QString title = model()->headerData(logicalIndex, Qt::Horizontal).toString();
    painter->save();
    ui::QtPainter p(*painter);
    DarkHeaderCell::draw(p,
                         {{static_cast<double>(rect.x()), static_cast<double>(rect.y())},
                          {static_cast<double>(rect.width()), static_cast<double>(rect.height())}},
                         title.toStdString(), ui::Font::system(13, ui::FontWeight::semibold),
                         ui::Theme::secondaryLabel());
    painter->restore();
}

}  // namespace qv
