/*
 * Draws an icon and a title in one muted colour, with a rounded highlight behind them while the
 * row is hovered, and runs the stored action on a press of any mouse button.
 */
#include "Quorvane/endpoints/EndpointFooterButton.h"

#include <QMouseEvent>

#include "Quorvane/endpoints/EndpointRowModels.h"
#include "Quorvane/endpoints/EndpointRowPainting.h"

namespace qv {

using namespace endpointrow;

EndpointFooterButton::EndpointFooterButton(std::string title, std::string iconName, std::function<void()> action)
    : title_(std::move(title)), iconName_(std::move(iconName)), action_(std::move(action)) {
    setFixedHeight(static_cast<int>(kEndpointFooterHeight));
}

void EndpointFooterButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    applyAlpha(p);
    const double w = width(), h = height();
    if (hovered()) fillRounded(p, viewRect(footerHoverBackground(w, h), h), 6, ui::Color::white(0.06));
    drawSymbolIn(p, iconName_, viewRect(footerIcon(h), h), ui::Theme::secondaryLabel());
    drawLine(p, viewRect(footerTitle(h), h), title_, ui::Font::system(12), ui::Theme::secondaryLabel());
}

void EndpointFooterButton::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Runs a local copy, so the callable stays alive even if the action destroys this button and
    // action_ with it.
    if (auto action = action_) action();
}

}  // namespace qv
