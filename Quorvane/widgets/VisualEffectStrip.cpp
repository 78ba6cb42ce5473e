/*
 * Draws a filled, bordered rounded rectangle and clips a widget with its children to such a shape.
 * The view's constructor installs the clip as a graphics effect, so whatever paintEvent() and the
 * children draw passes through the effect's draw() before it reaches the screen.
 */
#include "Quorvane/widgets/VisualEffectStrip.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qv::widgets {
namespace {

// Renders the widget offscreen and paints the result through a rounded path,
// so the corners are antialiased.
class RoundedClipEffect : public QGraphicsEffect {
public:
    RoundedClipEffect(double radius, QObject* parent) : QGraphicsEffect(parent), radius_(radius) {}

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull()) return;
        painter->save();
        // The pixmap and its offset are in device coordinates, so the painter's own transform must
        // not apply a second time.
        painter->setWorldTransform(QTransform());
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        QBrush brush(pixmap);
        // A texture brush starts at the origin; without this shift the picture would be displaced
        // against the path.
        brush.setTransform(QTransform::fromTranslate(offset.x(), offset.y()));
        painter->setBrush(brush);
        QPainterPath path;
        // The pixmap's size counts physical pixels: 200 at a ratio of 2 covers 100 units.
        path.addRoundedRect(QRectF(offset, QSizeF(pixmap.size()) / pixmap.devicePixelRatio()), radius_, radius_);
        painter->drawPath(path);
        painter->restore();
    }

private:
    double radius_;
};

}  // namespace

void clipToRoundedRect(QWidget* widget, double cornerRadius) {
    // The widget takes ownership of the effect and deletes one set earlier.
    widget->setGraphicsEffect(new RoundedClipEffect(cornerRadius, widget));
}

VisualEffectView::VisualEffectView(ui::Material material, double cornerRadius, QWidget* parent)
    : QWidget(parent), material_(material), cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_TranslucentBackground);
    clipToRoundedRect(this, cornerRadius);
}

void VisualEffectView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(ui::toQColor(ui::Theme::material(material_)));
    p.drawRoundedRect(r, cornerRadius_, cornerRadius_);
    // The border lies inside the bounds, as a layer border does.
    const double inset = kBorderWidth / 2;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ui::toQColor(borderColor()), kBorderWidth));
    // Half the pen's width is taken off the radius too, so 12 becomes 11.5; the floor of 0 covers
    // radii below 0.5.
    const double radius = std::max(0.0, cornerRadius_ - inset);
    p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
}

}  // namespace qv::widgets
