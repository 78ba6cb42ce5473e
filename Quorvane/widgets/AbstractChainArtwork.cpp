/*
 * Paints a fixed decoration of four pairs of concentric circles threaded on one faint curve.
 * paintEvent wraps a QPainter for the widget and hands it to the static draw with the current
 * size, so draw can render to another canvas as well. Horizontal positions scale with the width,
 * while circle sizes and vertical offsets stay in fixed units around the middle.
 */
#include "Quorvane/widgets/AbstractChainArtwork.h"

#include <QPainter>

#include <array>

#include "QuorvaneCore/AppPalette.h"
#include "platform/ui/Painter.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Path.h"

namespace qv {

namespace {
ui::Color chainArtworkColor(AppColor c, double alpha) {
    const RGBColor v = rgb(c);
    return ui::Color::rgb(v.red, v.green, v.blue, alpha);
}
}  // namespace

AbstractChainArtwork::AbstractChainArtwork(QWidget* parent) : QWidget(parent) {
    setObjectName("abstract-chain-artwork");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void AbstractChainArtwork::draw(ui::Painter& painter, ui::Size size) {
    const double w = size.width, m = size.height / 2;
    const std::array<ui::Point, 4> points{
        {{0.12 * w, m - 6}, {0.38 * w, m + 18}, {0.62 * w, m - 18}, {0.88 * w, m + 8}}};
    const std::array<AppColor, 4> colors{AppColor::cerulean, AppColor::mint, AppColor::apricot, AppColor::violet};

    ui::Path curve;
    curve.moveTo(points[0]);
    // Both control points sit at the middle x, each at the height of its own end, so the curve is
    // level at each point and has no kink. With w = 100 the first segment runs from x = 12 to 38
    // with its controls at 25.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const ui::Point a = points[i - 1], b = points[i];
        const double xm = (a.x + b.x) / 2;
        curve.curveTo({xm, a.y}, {xm, b.y}, b);
    }
    ui::StrokeStyle stroke;
    stroke.color = ui::Theme::label().withAlpha(0.18);
    stroke.width = 1.2;
    stroke.cap = ui::LineCap::round;
    stroke.join = ui::LineJoin::miter;
    painter.strokePath(curve, stroke);

    for (std::size_t i = 0; i < points.size(); ++i) {
        const ui::Point c = points[i];
        const ui::Rect outer{{c.x - 22, c.y - 22}, {44, 44}};
        painter.fillPath(ui::Path::ellipse(outer), chainArtworkColor(colors[i], 0.32));
        // An inset of 12.1 on each side leaves a 19.8 wide circle with the same centre as the 44
        // wide one.
        const ui::Rect inner{{outer.minX() + 12.1, outer.minY() + 12.1}, {44 - 24.2, 44 - 24.2}};
        painter.fillPath(ui::Path::ellipse(inner), chainArtworkColor(colors[i], 0.55));
    }
}

void AbstractChainArtwork::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    qp.setRenderHint(QPainter::Antialiasing);
    ui::QtPainter painter(qp);
    draw(painter, {static_cast<double>(width()), static_cast<double>(height())});
}

}  // namespace qv
