/*
 * Puts a content widget over a backdrop inside a rounded clip and, when a width binding is given,
 * adds a strip for dragging the panel's width. The strip feeds mouse positions to threshold_,
 * which tells a click from a drag, and passes the horizontal movement of a drag to resize_.
 * Backdrop and content are children of the clip, while the strip belongs to the panel and so
 * escapes the rounding. layoutChildren() places them all, at construction and after a resize.
 */
#include "Quorvane/widgets/GlassPanel.h"

#include <QMouseEvent>

#include <cmath>

#include "Quorvane/widgets/VisualEffectStrip.h"
#include "platform/ui/HoverTracker.h"

namespace qv::widgets {
namespace {

// The panel's own backdrop; the same view as the public strip.
class VisualEffectBackground : public VisualEffectView {
public:
    VisualEffectBackground(double cornerRadius, QWidget* parent)
        : VisualEffectView(ui::Material::ultraDark, cornerRadius, parent) {}
};

// Global coordinates, because the strip moves as the width changes: in its own coordinates a
// pointer that drags the strip along would seem to stand still.
ui::Point globalPoint(const QMouseEvent* event) {
    const QPointF p = event->globalPosition();
    return {p.x(), p.y()};
}

}  // namespace

GlassPanelResizeHandle::GlassPanelResizeHandle(ui::Binding<double> width, double minWidth, double maxWidth,
                                               bool panelOnRight, QWidget* parent)
    : QWidget(parent), resize_(std::move(width), minWidth, maxWidth, panelOnRight) {
    setObjectName("glassPanel.resizeHandle");
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedWidth(kWidth);
    hover_ =
        new ui::HoverTracker(this, [this](bool hovered) { setCursor(hovered ? Qt::SizeHorCursor : Qt::ArrowCursor); });
}

GlassPanelResizeHandle::~GlassPanelResizeHandle() = default;

void GlassPanelResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    threshold_.press(globalPoint(event));
    event->accept();
}

void GlassPanelResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!threshold_.isPressed()) return QWidget::mouseMoveEvent(event);
    const ui::Point at = globalPoint(event);
    // Nothing reaches resize_ until the threshold counts the movement as a drag, so a slightly
    // shaky click leaves the width alone.
    if (threshold_.move(at)) resize_.dragChanged(threshold_.translation(at).x);
    event->accept();
}

void GlassPanelResizeHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!threshold_.isPressed()) return QWidget::mouseReleaseEvent(event);
    // Read before release() ends the press; dragEnded() must follow a real drag only, not a plain
    // click.
    const bool wasDrag = threshold_.isDragging();
    threshold_.release();
    if (wasDrag) resize_.dragEnded();
    event->accept();
}

// clip_ has to be initialised before background_, which takes it as parent. That order comes from
// the member declarations in the class, not from this list. Releasing content hands it to Qt's
// parent ownership below; null content is allowed.
GlassPanel::GlassPanel(std::unique_ptr<QWidget> content, Options options, QWidget* parent)
    : QWidget(parent),
      edge_(options.edge),
      margin_(static_cast<int>(std::lround(options.margin))),
      clip_(new QWidget(this)),
      background_(new VisualEffectBackground(options.cornerRadius, clip_)),
      content_(content.release()) {
    setObjectName("glassPanel");
    clip_->setObjectName("glassPanel.clip");
    clip_->setAttribute(Qt::WA_TranslucentBackground);
    clipToRoundedRect(clip_, options.cornerRadius);
    // Becomes a child after the backdrop, and later siblings are stacked above earlier ones.
    if (content_) content_->setParent(clip_);
    // Without a width binding there is no strip, so handle_ must be tested before use.
    if (options.width) {
        handle_ = new GlassPanelResizeHandle(*options.width, options.minWidth, options.maxWidth,
                                             options.edge == ui::Edge::trailing, this);
        handle_->raise();
    }
    layoutChildren();
}

void GlassPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void GlassPanel::layoutChildren() {
    const QRect inner = rect().adjusted(margin_, margin_, -margin_, -margin_);
    clip_->setGeometry(inner);
    // Uses the clip's own rectangle, which starts at 0,0, not inner: with a margin of 8, inner's
    // offset would be applied twice.
    background_->setGeometry(clip_->rect());
    if (content_) content_->setGeometry(clip_->rect());
    if (handle_) {
        // Always on the inner side, away from the window edge the panel sits on.
        const int x = edge_ == ui::Edge::trailing ? inner.left() : inner.right() + 1 - GlassPanelResizeHandle::kWidth;
        handle_->setGeometry(x, inner.top(), GlassPanelResizeHandle::kWidth, inner.height());
    }
}

}  // namespace qv::widgets
