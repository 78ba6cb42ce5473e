/*
 * The layer holds a shared image and paints it, stretched to the bounds, over whatever the base
 * layer draws.
 */
#include "platform/ui/ImageLayer.h"

#include <QImage>
#include <QPainter>

#include "platform/ui/QtPainter.h"

namespace qv::ui {

void ImageLayer::setContents(std::shared_ptr<const QImage> image) {
    const bool wasEmpty = !contents_;
    contents_ = std::move(image);
    // Clearing an empty layer changes nothing visible, so it asks for no redraw.
    if (wasEmpty && !contents_) return;
    contentChanged();
}

void ImageLayer::setContentsScale(double scale) {
    if (scale == contentsScale_) return;
    contentsScale_ = scale;
    changed();
}

void ImageLayer::draw(Painter& painter, bool flippedContext) const {
    Layer::draw(painter, flippedContext);
    // A QImage can exist and still hold no pixels; both cases end here.
    if (!contents_ || contents_->isNull()) return;
    // Only the Qt painter can show pixels; a recording painter has no images.
    auto* qt = dynamic_cast<QtPainter*>(&painter);
    if (!qt) return;
    withUprightContent(painter, flippedContext, [&] {
        const Rect b = bounds();
        qt->qpainter().drawImage(QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height), *contents_);
    });
}

}  // namespace qv::ui
