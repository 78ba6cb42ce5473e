#include "platform/ui/LayerHost.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "platform/clock/HostClock.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayerCompositor.h"
#include "platform/ui/PaintBands.h"
#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/Theme.h"

namespace qv::ui {

namespace {
double nowSeconds() {
    return clock::hostTimeToSeconds(clock::hostTimeNow());
}

MouseButton buttonOf(Qt::MouseButton b) {
    switch (b) {
        case Qt::RightButton:
            return MouseButton::right;
        case Qt::MiddleButton:
            return MouseButton::middle;
        default:
            return MouseButton::left;
    }
}
}  // namespace

LayerHost::LayerHost(QWidget* parent)
    : QWidget(parent), root_(Layer::make()), compositor_(std::make_unique<LayerCompositor>()) {
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    root_->setName("root");
    root_->setFrame({{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}});
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { present(); });
    // Any number of changes, one repaint per turn, of the changed pixels.
    root_->setTreeChangedHandler([this] { scheduleFrame(); });
}

void LayerHost::scheduleFrame() {
    if (presentQueued_) return;
    presentQueued_ = true;
    const double wait = frameInterval_ > 0 && nextFrame_ >= 0 ? nextFrame_ - nowSeconds() : 0;
    if (wait > 0.001) {
        // Rounded down: a frame up to a millisecond early keeps its slot.
        frameTimer_.start(static_cast<int>(wait * 1000));
        return;
    }
    QMetaObject::invokeMethod(
        this, [this] { present(); }, Qt::QueuedConnection);
}

void LayerHost::animateFrames(std::function<bool()> step) {
    animationStep_ = std::move(step);
    if (animationStep_) scheduleFrame();
}

LayerHost::~LayerHost() {
    root_->setTreeChangedHandler(nullptr);
}

void LayerHost::setFlippedRoot(bool yUp) {
    if (yUp == flipped_) return;
    flipped_ = yUp;
    update();
}

Point LayerHost::hostPoint(const QPointF& pos) const {
    return {pos.x(), flipped_ ? height() - pos.y() : pos.y()};
}

Layer* LayerHost::layerAt(Point p) const {
    return root_->hitTest(p);
}

void LayerHost::composite(double dpr) {
    const QRegion& painted =
        compositor_->update(*root_, {static_cast<double>(width()), static_cast<double>(height())}, dpr, flipped_);
    if (painted.isEmpty()) return;
    ++figures_.frames;
    for (const QRect& r : painted) figures_.pixels += static_cast<double>(r.width()) * r.height();
    unshown_ += painted;
}

QRect LayerHost::widgetRect(const QRect& pixels, double dpr) {
    return QRectF(pixels.x() / dpr, pixels.y() / dpr, pixels.width() / dpr, pixels.height() / dpr).toAlignedRect();
}

void LayerHost::setPaintedSurface(std::optional<Color> surface) {
    if (surface && surface->alpha < 1) surface.reset();
    if (surface == surface_) return;
    surface_ = surface;
    setAttribute(Qt::WA_OpaquePaintEvent, surface_.has_value());
    update();
}

void LayerHost::setMinimumFrameInterval(double seconds) {
    frameInterval_ = std::isfinite(seconds) && seconds > 0 ? std::min(seconds, 1.0) : 0;
}

void LayerHost::present() {
    frameTimer_.stop();
    // A hidden host paints when it is shown (or grabbed); its animation
    // stops until it is asked for again.
    if (!isVisible()) {
        presentQueued_ = false;
        animationStep_ = nullptr;
        return;
    }
    // Each frame's slot follows the last one's, not the moment it was shown:
    // frames shown a little early (the wait above allows a millisecond) do
    // not add up to more frames a second than the interval allows.
    const double now = nowSeconds();
    nextFrame_ = std::max(nextFrame_, now) + frameInterval_;
    // The step's own changes are shown by this frame (the flag is still up).
    // It runs moved out, so that it may hand the host a new step.
    if (auto step = std::move(animationStep_)) {
        animationStep_ = nullptr;
        if (step() && !animationStep_) animationStep_ = std::move(step);
    }
    presentQueued_ = false;
    // Asked once a frame: finding the screen's ratio walks up to the window.
    const double dpr = devicePixelRatioF();
    composite(dpr);
    if (animationStep_) scheduleFrame();
    // A frame whose changes this present took in left every pixel as it was
    // (a dot moving under a card) has nothing to show: Qt paints nothing.
    const auto& stats = compositor_->lastStats();
    if (unshown_.isEmpty() && (stats.layersWalked > 0 || stats.subtreesCopied > 0)) return;
    // A paced host shows its frame now: a change that comes before Qt's
    // paint event would otherwise be painted by it, a frame outside the
    // slots. Such a change waits for the next slot.
    showUnshown(dpr, frameInterval_ > 0);
}

void LayerHost::showUnshown(double dpr, bool now) {
    // One request for the whole region: Qt marks its window dirty once, not
    // once per rectangle of the region. Every notified change gets a paint
    // pass (views count them), even when an earlier pass already showed its
    // pixels.
    QRegion widget;
    if (unshown_.isEmpty())
        widget = QRect(0, 0, 1, 1);
    else if (dpr == 1)
        widget = unshown_;
    else
        for (const QRect& r : unshown_) widget += widgetRect(r, dpr);
    if (now)
        repaint(widget);
    else
        update(widget);
}

void LayerHost::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    const double dpr = devicePixelRatioF();
    composite(dpr);
    const QImage& image = compositor_->image();
    QPainter qp(this);
    // A host on a painted surface paints it beneath its pixels itself.
    // Otherwise a host that paints every pixel opaquely (its root's
    // background) has nothing beneath to blend with: its pixels are copied,
    // a plain blit.
    const std::optional<QColor> beneath = surface_ ? std::optional(toQColor(*surface_)) : std::nullopt;
    if (testAttribute(Qt::WA_OpaquePaintEvent) && !beneath) qp.setCompositionMode(QPainter::CompositionMode_Source);
    QRegion shown;
    for (const QRect& r : event->region()) {
        // In bands of few rows (see PaintBands.h).
        const int bandRows = std::max(1, static_cast<int>(bands::rows / dpr));
        bands::inBands(
            r,
            [&](const QRect& band) {
                const QRectF pixels(band.x() * dpr, band.y() * dpr, band.width() * dpr, band.height() * dpr);
                // The surface first, as Qt paints it beneath a host that shows it through.
                if (beneath) qp.fillRect(band, *beneath);
                qp.drawImage(QRectF(band), image, pixels);
                if (dpr != 1) shown += pixels.toAlignedRect();
            },
            bandRows);
    }
    unshown_ -= dpr == 1 ? event->region() : shown;
    // Changes painted now but outside this pass show in the next one.
    if (!unshown_.isEmpty()) showUnshown(dpr, false);
}

void LayerHost::resizeEvent(QResizeEvent* event) {
    root_->setFrame({{0, 0}, {static_cast<double>(width()), static_cast<double>(height())}});
    QWidget::resizeEvent(event);
}

void LayerHost::sendMouse(QMouseEvent* e, MouseEvent::Kind kind) {
    if (!delegate_) {
        e->ignore();
        return;
    }
    MouseEvent m;
    m.kind = kind;
    m.button = buttonOf(e->button() != Qt::NoButton ? e->button() : Qt::MouseButton(e->buttons().toInt() & 0x7));
    m.location = hostPoint(e->position());
    m.modifierFlags = modifierFlagsForQt(static_cast<int>(e->modifiers().toInt()));
    m.timestamp = nowSeconds();
    m.clickCount = kind == MouseEvent::Kind::down || kind == MouseEvent::Kind::up ? std::max(1, clickCount_) : 0;
    delegate_->mouseEvent(m);
    e->accept();
}

void LayerHost::mousePressEvent(QMouseEvent* e) {
    const double now = nowSeconds();
    const QPointF d = e->position() - lastPressPos_;
    const bool near = std::abs(d.x()) <= 4 && std::abs(d.y()) <= 4;
    const bool quick = lastPressTime_ >= 0 && now - lastPressTime_ <= QApplication::doubleClickInterval() / 1000.0;
    clickCount_ = near && quick ? clickCount_ + 1 : 1;
    lastPressTime_ = now;
    lastPressPos_ = e->position();
    sendMouse(e, MouseEvent::Kind::down);
}

void LayerHost::mouseDoubleClickEvent(QMouseEvent* e) {
    // Qt sends this in place of the second press; count it as a press.
    mousePressEvent(e);
}

void LayerHost::mouseReleaseEvent(QMouseEvent* e) {
    sendMouse(e, MouseEvent::Kind::up);
}

void LayerHost::mouseMoveEvent(QMouseEvent* e) {
    sendMouse(e, e->buttons() != Qt::NoButton ? MouseEvent::Kind::dragged : MouseEvent::Kind::moved);
}

void LayerHost::enterEvent(QEnterEvent* e) {
    if (delegate_) {
        MouseEvent m;
        m.kind = MouseEvent::Kind::entered;
        m.location = hostPoint(e->position());
        m.clickCount = 0;
        m.timestamp = nowSeconds();
        delegate_->mouseEvent(m);
    }
    QWidget::enterEvent(e);
}

void LayerHost::leaveEvent(QEvent* e) {
    if (delegate_) {
        MouseEvent m;
        m.kind = MouseEvent::Kind::exited;
        m.location = hostPoint(mapFromGlobal(QCursor::pos()));
        m.clickCount = 0;
        m.timestamp = nowSeconds();
        delegate_->mouseEvent(m);
    }
    QWidget::leaveEvent(e);
}

void LayerHost::wheelEvent(QWheelEvent* e) {
    if (!delegate_) {
        e->ignore();
        return;
    }
    ScrollEvent s = translateWheel(*e, hostPoint(e->position()));
    delegate_->scrollEvent(s);
    e->accept();
}

void LayerHost::sendKey(QKeyEvent* e, bool press) {
    if (delegate_ && delegate_->keyEvent(translateKey(*e, press))) {
        e->accept();
        return;
    }
    e->ignore();
}

void LayerHost::keyPressEvent(QKeyEvent* e) {
    sendKey(e, true);
}
void LayerHost::keyReleaseEvent(QKeyEvent* e) {
    sendKey(e, false);
}

bool LayerHost::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture && delegate_) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (auto m = translateGesture(*g, hostPoint(g->position()))) {
            delegate_->magnifyEvent(*m);
            return true;
        }
    }
    return QWidget::event(e);
}

}  // namespace qv::ui
