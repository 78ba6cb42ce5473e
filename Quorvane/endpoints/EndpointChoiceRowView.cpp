/*
 * Paints one selectable row from a model and a selected flag that are both fixed at construction,
 * takes the hover state from its base class, and runs the stored action on a mouse press.
 */
#include "Quorvane/endpoints/EndpointChoiceRowView.h"

#include <QMouseEvent>

#include "Quorvane/endpoints/EndpointRowModels.h"
#include "Quorvane/endpoints/EndpointRowPainting.h"

namespace qv {

using namespace endpointrow;

EndpointChoiceRowView::EndpointChoiceRowView(EndpointRowModel row, bool isSelected, std::function<void()> action)
    : row_(std::move(row)), isSelected_(isSelected), action_(std::move(action)) {
    // Reads row_, because the row parameter has already been moved from in the initialiser list.
    setFixedHeight(static_cast<int>(row_.subtitle ? kEndpointRowWithSubtitleHeight : kEndpointRowHeight));
}

void EndpointChoiceRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyAlpha(p);
    const double w = width(), h = height();
    drawRowBackground(p, w, h, isSelected_, hovered());
    drawRadioDot(p, h, isSelected_);
    // The subtitle's presence decides the title's position as well as the second line, in step
    // with the height picked in the constructor.
    const bool two = row_.subtitle.has_value();
    drawLine(p, viewRect(choiceTitle(w, h, two), h), row_.title,
             ui::Font::system(12, isSelected_ ? ui::FontWeight::semibold : ui::FontWeight::regular),
             ui::Theme::label());
    if (two)
        drawLine(p, viewRect(choiceSubtitle(w, h), h), *row_.subtitle, ui::Font::system(10),
                 ui::Theme::secondaryLabel());
    if (isSelected_) drawSymbolIn(p, "checkmark", viewRect(checkMark(w, h), h), ui::Theme::label());
}

void EndpointChoiceRowView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // The action may close the popover and with it this row.
    if (auto action = action_) action();
}

}  // namespace qv
