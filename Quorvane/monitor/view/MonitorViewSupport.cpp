/*
 * Builds the monitor's small widgets and maps its accents to theme colours. The drawn pieces go
 * through ui::Painter: a PaintedBox wraps its QPainter in a QtPainter on each paint event and
 * hands that to its draw function, which is how a divider gets its line. Labels take their colour
 * through the palette, so it can be changed later without rebuilding them.
 */
#include "Quorvane/monitor/view/MonitorViewSupport.h"

#include <QHBoxLayout>
#include <QPainter>

#include "platform/ui/Fonts.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::monitor {

QLabel* makeLabel(const std::string& text, const ui::Font& font, ui::Color color, QWidget* parent,
                  double letterSpacing) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    QFont qfont = ui::Fonts::qfont(font);
    // Zero leaves the spacing the font came with.
    if (letterSpacing != 0) qfont.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    label->setFont(qfont);
    setLabelColor(label, color);
    return label;
}

void setLabelColor(QLabel* label, ui::Color color) {
    // Starting from the label's current palette keeps its other roles as they were.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ui::toQColor(color));
    palette.setColor(QPalette::Text, ui::toQColor(color));
    label->setPalette(palette);
}

ui::Color accentUIColor(DetailAccent accent) {
    using ui::Theme;
    switch (accent) {
        case DetailAccent::green:
            return Theme::systemGreen();
        case DetailAccent::cyan:
            return Theme::systemCyan();
        case DetailAccent::indigo:
            return Theme::systemIndigo();
        case DetailAccent::purple:
            return Theme::systemPurple();
        case DetailAccent::orange:
            return Theme::systemOrange();
        case DetailAccent::primary:
            return Theme::label();
        case DetailAccent::blue:
            return Theme::systemBlue();
        case DetailAccent::yellow:
            return Theme::systemYellow();
        case DetailAccent::grey:
            return ui::Color::rgb(0.5, 0.5, 0.5);
        case DetailAccent::red:
            return Theme::systemRed();
        case DetailAccent::secondary:
            return Theme::secondaryLabel();
    }
    // Reached only by a value outside the enumerators above.
    return Theme::secondaryLabel();
}

void PaintedBox::paintEvent(QPaintEvent*) {
    // Calling an empty std::function would throw, so a box without one paints nothing.
    if (!draw_) return;
    QPainter qp(this);
    ui::QtPainter painter(qp);
    draw_(painter, {{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}});
}

QWidget* makeDivider(double leadingInset, double trailingInset, QWidget* parent) {
    auto* divider = new PaintedBox(
        [leadingInset, trailingInset](ui::Painter& p, ui::Rect r) {
            // Worked out at each paint, so the line follows a resize: 300 wide with insets 16 and
            // 10 gives 274. Insets that use up the whole width draw nothing.
            const double w = r.size.width - leadingInset - trailingInset;
            if (w > 0) p.fillRect({{leadingInset, 0}, {w, 1}}, ui::Theme::separator());
        },
        parent);
    divider->setFixedHeight(1);
    divider->setObjectName("divider");
    return divider;
}

void paintCard(ui::Painter& painter, ui::Rect rect, ui::Color color, double fillAlpha, double borderAlpha,
               double radius) {
    painter.fillRoundedRect(rect, radius, color.withAlpha(fillAlpha));
    // Stroked inside the edge: a half-width inset of the shape.
    const double w = 0.5;
    // For a 100 by 40 card at the origin, the path starts at 0.25 and measures 99.5 by 39.5, so
    // the stroke covers 0 to 0.5 from the edge.
    const ui::Rect inner{{rect.origin.x + w / 2, rect.origin.y + w / 2}, {rect.size.width - w, rect.size.height - w}};
    ui::StrokeStyle style;
    style.color = color.withAlpha(borderAlpha);
    style.width = w;
    // The radius shrinks by the same 0.25, 8 to 7.75, so the stroke's outer curve matches the
    // fill's corner.
    painter.strokePath(ui::Path::roundedRect(inner, radius - w / 2), style);
}

}  // namespace qv::monitor
