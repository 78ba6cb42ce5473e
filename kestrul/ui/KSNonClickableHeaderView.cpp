/*
 * Paints the table header without the style's help. For each paint the column titles and positions
 * are read afresh from the model and the sections, then passed to a static drawing function that
 * needs no widget. The mouse handlers swallow their events, so the base class sees none of them.
 */
#include "kestrul/ui/KSNonClickableHeaderView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cctype>

#include "kestrul/ui/KSColors.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"

namespace qv::kestrul {

KSNonClickableHeaderView::KSNonClickableHeaderView(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Fixed);
    setStretchLastSection(false);
}

void KSNonClickableHeaderView::drawHeader(ui::Painter& p, ui::Size bounds, const std::vector<Column>& columns) {
    p.fillRect({{0, 0}, bounds}, grey(0.115));
    p.fillRect({{0, 0}, {bounds.width, 0.5}}, grey(0.2));
    constexpr ui::Font font = ui::Font::monospaced(10, ui::FontWeight::medium);
    const double h = ui::Fonts::lineHeight(font);
    for (const auto& column : columns) {
        std::string title = column.title;
        // Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
        // negative values.
        std::transform(title.begin(), title.end(), title.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // The text starts 8 in from the column's edge and is centred by its line height: 24 high
        // with a 12-high line gives y = 6.
        p.drawText(title, {{column.minX + 8, (bounds.height - h) / 2}, {ui::Fonts::textWidth(title, font), h}}, font,
                   grey(0.7));
    }
}

std::vector<KSNonClickableHeaderView::Column> KSNonClickableHeaderView::columns() const {
    std::vector<Column> out;
    if (!model()) return out;
    for (int visual = 0; visual < count(); ++visual) {
        // Positions and titles are asked for by logical index, while the loop keeps the order on
        // screen. Viewport positions follow sideways scrolling.
        const int logical = logicalIndex(visual);
        out.push_back({model()->headerData(logical, Qt::Horizontal).toString().toStdString(),
                       static_cast<double>(sectionViewportPosition(logical))});
    }
    return out;
}

void KSNonClickableHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    ui::QtPainter p(painter);
    drawHeader(p, {static_cast<double>(viewport()->width()), static_cast<double>(viewport()->height())}, columns());
}

void KSNonClickableHeaderView::mousePressEvent(QMouseEvent* event) {
    event->accept();
}
void KSNonClickableHeaderView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}
void KSNonClickableHeaderView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}
void KSNonClickableHeaderView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
}

}  // namespace qv::kestrul
