// Drawing helpers the endpoint popover's rows share (Qt; included by their
// .cpp files only). Rectangles come from EndpointRowGeometry in the rows'
// y-up terms and are flipped here, once, into the widget's space.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <string>

#include "Quorvane/endpoints/EndpointRowGeometry.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Font.h"

namespace qv::endpointrow {

inline QRectF toQRectF(ui::Rect r) {
    return {r.minX(), r.minY(), r.size.width, r.size.height};
}

// A y-up rectangle of a row `h` high, in the widget's y-down space.
inline QRectF viewRect(ui::Rect unflipped, double h) {
    return toQRectF(flippedRowRect(unflipped, h));
}

inline void fillRounded(QPainter& p, const QRectF& r, double radius, ui::Color color) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, ui::toQColor(color));
}

// One line of text at the top left of `r`, cut with an ellipsis to its width.
inline void drawLine(QPainter& p, const QRectF& r, const std::string& text, ui::Font font, ui::Color color,
                     Qt::Alignment align = Qt::AlignLeft) {
    const QFont qfont = ui::Fonts::qfont(font);
    p.setFont(qfont);
    p.setPen(ui::toQColor(color));
    const QString elided = QFontMetricsF(qfont).elidedText(QString::fromStdString(text), Qt::ElideRight, r.width());
    p.drawText(r, static_cast<int>(align | Qt::AlignTop) | Qt::TextSingleLine, elided);
}

inline void drawRadioDot(QPainter& p, double h, bool selected) {
    const QRectF dot = viewRect(radioDot(h), h).adjusted(0.5, 0.5, -0.5, -0.5);
    const ui::Color stroke = selected ? ui::Theme::accent() : ui::Theme::secondaryLabel().withAlpha(0.3);
    p.setPen(QPen(ui::toQColor(stroke), 1));
    p.setBrush(selected ? QBrush(ui::toQColor(ui::Theme::accent())) : QBrush(Qt::NoBrush));
    p.drawEllipse(dot);
}

// The row background: accent when selected (hover never overrides it),
// white 6 % when hovered, else nothing.
inline void drawRowBackground(QPainter& p, double w, double h, bool selected, bool hovered) {
    const QRectF bg = viewRect(background(w, h), h);
    if (selected)
        fillRounded(p, bg, 6, ui::Theme::accent().withAlpha(0.16));
    else if (hovered)
        fillRounded(p, bg, 6, ui::Color::white(0.06));
}

inline void drawSymbolIn(QPainter& p, const std::string& name, const QRectF& r, ui::Color color) {
    ui::QtPainter::paintSymbol(p, name, r, ui::toQColor(color));
}

}  // namespace qv::endpointrow
