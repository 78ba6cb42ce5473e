#include "platform/ui/Popover.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>

#include "platform/ui/KitColors.h"
#include "platform/ui/LocalEventMonitor.h"
#include "platform/ui/Translucency.h"

namespace qv::ui {

namespace {

constexpr int kArrowLength = 8;
constexpr int kArrowHalfWidth = 9;
constexpr int kCornerRadius = 10;
constexpr int kPadding = 10;

Edge opposite(Edge e) {
    switch (e) {
        case Edge::top:
            return Edge::bottom;
        case Edge::bottom:
            return Edge::top;
        case Edge::leading:
            return Edge::trailing;
        case Edge::trailing:
            return Edge::leading;
    }
    return e;
}

}  // namespace

// The popover's window: a rounded panel with an arrow that points at the anchor.
class Popover::Frame : public QWidget {
public:
    explicit Frame(QWidget* parent)
        : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), translucent_(translucentWindowsShow()) {
        // Without a compositor the panel is opaque and cut to its outline.
        if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose, false);
        setObjectName("popover");
        // Content inherits the dark look's text colours.
        QPalette dark = palette();
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(role, kit::label());
        dark.setColor(QPalette::Window, QColor(44, 44, 46));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::Button, kit::control());
        setPalette(dark);
        layout_ = new QVBoxLayout(this);  // owned by this widget
        setEdge(Edge::top, 0);
    }

    void setContent(QWidget* content) {
        // Content built on its own keeps the application's palette otherwise.
        content->setPalette(palette());
        layout_->addWidget(content);
    }

    // `edge` is the anchor edge; the arrow sits on the opposite side of the panel.
    void setEdge(Edge edge, int arrowOffset) {
        edge_ = edge;
        arrowOffset_ = arrowOffset;
        const int a = kArrowLength;
        const int p = kPadding;
        switch (edge) {
            case Edge::bottom:
                layout_->setContentsMargins(p, p + a, p, p);
                break;
            case Edge::top:
                layout_->setContentsMargins(p, p, p, p + a);
                break;
            case Edge::trailing:
                layout_->setContentsMargins(p + a, p, p, p);
                break;
            case Edge::leading:
                layout_->setContentsMargins(p, p, p + a, p);
                break;
        }
        if (!translucent_) setMask(outlineMask());
        update();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!translucent_) setMask(outlineMask());
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!translucent_) painter.fillRect(rect(), fill());  // what the mask's steps let show
        painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
        painter.setBrush(fill());
        painter.drawPath(outline());
    }

    void keyPressEvent(QKeyEvent* event) override { event->accept(); }

private:
    static QColor fill() { return {44, 44, 46}; }

    // The rounded body and the arrow towards the anchor.
    QPainterPath outline() const {
        QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const int a = kArrowLength;
        QPolygonF arrow;
        const double o = arrowOffset_;
        switch (edge_) {
            case Edge::bottom:
                body.setTop(body.top() + a);
                arrow << QPointF(o - kArrowHalfWidth, body.top() + 1) << QPointF(o, body.top() - a)
                      << QPointF(o + kArrowHalfWidth, body.top() + 1);
                break;
            case Edge::top:
                body.setBottom(body.bottom() - a);
                arrow << QPointF(o - kArrowHalfWidth, body.bottom() - 1) << QPointF(o, body.bottom() + a)
                      << QPointF(o + kArrowHalfWidth, body.bottom() - 1);
                break;
            case Edge::trailing:
                body.setLeft(body.left() + a);
                arrow << QPointF(body.left() + 1, o - kArrowHalfWidth) << QPointF(body.left() - a, o)
                      << QPointF(body.left() + 1, o + kArrowHalfWidth);
                break;
            case Edge::leading:
                body.setRight(body.right() - a);
                arrow << QPointF(body.right() - 1, o - kArrowHalfWidth) << QPointF(body.right() + a, o)
                      << QPointF(body.right() - 1, o + kArrowHalfWidth);
                break;
        }
        QPainterPath path;
        path.addRoundedRect(body, kCornerRadius, kCornerRadius);
        QPainterPath tip;
        tip.addPolygon(arrow);
        tip.closeSubpath();
        return path.united(tip);
    }

    QRegion outlineMask() const {
        QRegion region;
        for (const QPolygonF& polygon : outline().toFillPolygons()) region += QRegion(polygon.toPolygon());
        return region;
    }

    const bool translucent_;
    QVBoxLayout* layout_ = nullptr;
    Edge edge_ = Edge::top;
    int arrowOffset_ = 0;
};

Popover::Popover(QWidget* anchor, std::function<bool()> isPresented, std::function<void(bool)> setPresented,
                 ContentBuilder content, std::optional<Edge> arrowEdge)
    : QObject(anchor),
      anchor_(anchor),
      isPresented_(std::move(isPresented)),
      setPresented_(std::move(setPresented)),
      build_(std::move(content)),
      arrowEdge_(arrowEdge.value_or(Edge::top)),
      shownEdge_(arrowEdge_) {}

Popover::~Popover() {
    retireMonitor();
    if (frame_) frame_->deleteLater();
}

bool Popover::isShown() const {
    return shown_ && frame_ && frame_->isVisible();
}

QWidget* Popover::window() const {
    return frame_;
}

QWidget* Popover::content() const {
    return content_;
}

void Popover::sync() {
    const bool want = isPresented_ && isPresented_();
    if (want && !shown_) open();
    if (!want && shown_) close(false);
}

void Popover::open() {
    if (!anchor_ || !anchor_->isVisible()) {
        // Nothing to attach to: the flag goes back to false, as closing would.
        if (setPresented_) setPresented_(false);
        return;
    }
    // A window of its own, so that style sheets of the anchor's window do not
    // restyle the content; it stays above that window as its transient.
    if (!frame_) frame_ = new Frame(nullptr);  // deleted by ~Popover
    frame_->winId();
    if (QWindow* handle = frame_->windowHandle()) handle->setTransientParent(anchor_->window()->windowHandle());
    if (content_) content_->deleteLater();
    if (build_) {
        std::unique_ptr<QWidget> built = build_();
        content_ = built.get();
        if (built) frame_->setContent(built.release());  // the frame's layout owns it now
    }
    shown_ = true;
    retireMonitor();
    monitor_ = std::make_unique<LocalEventMonitor>(
        std::initializer_list<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonDblClick,
                                            QEvent::MouseButtonRelease, QEvent::KeyPress,
                                            QEvent::ApplicationStateChange, QEvent::Hide},
        [this](QObject* receiver, QEvent* event) { return filter(receiver, event); });
    frame_->adjustSize();
    place();
    frame_->show();
    frame_->raise();
    // The popover takes the keyboard (its first stop gets the focus), so what
    // it offers can be reached without a pointer; closing gives it back.
    frame_->activateWindow();
}

void Popover::close(bool writeFlag) {
    if (!shown_) return;
    shown_ = false;
    const bool hadKeyboard = frame_ && QApplication::activeWindow() == frame_;
    if (frame_) frame_->hide();
    if (hadKeyboard && anchor_) {
        anchor_->window()->activateWindow();
        if (anchor_->focusPolicy() & Qt::TabFocus) anchor_->setFocus(Qt::PopupFocusReason);
    }
    if (content_) content_->deleteLater();
    content_ = nullptr;
    if (!swallowRelease_) retireMonitor();
    if (writeFlag && setPresented_) setPresented_(false);
}

void Popover::retireMonitor() {
    // The monitor may be running its handler right now.
    if (!monitor_) return;
    monitor_->stop();
    monitor_.release()->deleteLater();
}

void Popover::place() {
    if (!anchor_ || !frame_) return;
    const QRect local = attachment_.value_or(anchor_->rect());
    const QRect anchor(anchor_->mapToGlobal(local.topLeft()), local.size());
    QScreen* screen = anchor_->screen();
    const QRect area =
        screen ? screen->availableGeometry() : QRect(anchor.center() - QPoint(2000, 2000), QSize(4000, 4000));
    // The frame's size for the edge: the arrow adds its length across that
    // edge (the margins now set may be those of another edge).
    const QMargins margins = frame_->layout() ? frame_->layout()->contentsMargins() : QMargins();
    const QSize hinted = frame_->sizeHint().expandedTo(frame_->minimumSizeHint());
    const QSize body(hinted.width() - margins.left() - margins.right() + 2 * kPadding,
                     hinted.height() - margins.top() - margins.bottom() + 2 * kPadding);
    auto sizeFor = [&](Edge edge) {
        return edge == Edge::top || edge == Edge::bottom ? body + QSize(0, kArrowLength)
                                                         : body + QSize(kArrowLength, 0);
    };
    QSize size = sizeFor(arrowEdge_);

    auto originFor = [&](Edge edge) {
        switch (edge) {
            case Edge::top:
                return QPoint(anchor.center().x() - size.width() / 2, anchor.top() - size.height());
            case Edge::bottom:
                return QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
            case Edge::leading:
                return QPoint(anchor.left() - size.width(), anchor.center().y() - size.height() / 2);
            case Edge::trailing:
                return QPoint(anchor.right() + 1, anchor.center().y() - size.height() / 2);
        }
        return QPoint();
    };
    // The room beside the anchor on an edge, across that edge, within `in`.
    auto room = [&](Edge edge, const QRect& in) {
        switch (edge) {
            case Edge::top:
                return anchor.top() - in.top();
            case Edge::bottom:
                return in.bottom() - anchor.bottom();
            case Edge::leading:
                return anchor.left() - in.left();
            case Edge::trailing:
                return in.right() - anchor.right();
        }
        return 0;
    };
    auto needed = [&](Edge edge) {
        return edge == Edge::top || edge == Edge::bottom ? sizeFor(edge).height() : sizeFor(edge).width();
    };
    // The anchor's window, where it lies on the screen: a popover that fits in
    // it stays in it, rather than hanging over whatever is beside the window.
    const QRect window = anchor_->window() ? anchor_->window()->frameGeometry().intersected(area) : QRect();
    // The asked edge when the popover fits beside it in the window, else the
    // opposite one when that does; failing both, the same test on the screen,
    // else whichever side has more room.
    Edge edge = arrowEdge_;
    const Edge other = opposite(edge);
    if (!window.isEmpty() && room(edge, window) < needed(edge) && room(other, window) >= needed(other)) {
        edge = other;
    } else if (room(edge, area) < needed(edge) &&
               (room(other, area) >= needed(other) || room(other, area) > room(edge, area))) {
        edge = other;
    }
    shownEdge_ = edge;
    size = sizeFor(edge);

    // Then the whole popover is kept on the screen's available area: slid
    // along the edge (the arrow keeps pointing at the anchor), inside the
    // window where it is narrow enough, and, where neither side had room,
    // pushed in across it, over the anchor if need be.
    const bool horizontal = edge == Edge::top || edge == Edge::bottom;
    const QRect alongX = horizontal && size.width() <= window.width() ? window : area;
    const QRect alongY = !horizontal && size.height() <= window.height() ? window : area;
    QPoint origin = originFor(edge);
    origin.setX(std::clamp(origin.x(), alongX.left(), std::max(alongX.left(), alongX.right() + 1 - size.width())));
    origin.setY(std::clamp(origin.y(), alongY.top(), std::max(alongY.top(), alongY.bottom() + 1 - size.height())));
    const int along = horizontal ? anchor.center().x() - origin.x() : anchor.center().y() - origin.y();
    const int length = horizontal ? size.width() : size.height();
    const int margin = kCornerRadius + kArrowHalfWidth;
    static_cast<Frame*>(frame_.data())->setEdge(edge, std::clamp(along, margin, std::max(margin, length - margin)));
    frame_->setGeometry(QRect(origin, size));
}

bool Popover::filter(QObject* receiver, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (event->type() == QEvent::MouseButtonRelease) {
        if (swallowRelease_ && receiver == swallowRelease_) {
            swallowRelease_ = nullptr;
            if (!shown_) retireMonitor();
            return true;
        }
        return false;
    }
    if (!shown_) return false;
    switch (event->type()) {
        case QEvent::Hide:
            // The anchor went away (its window closed, its row was removed).
            // The flag is written on the next turn, and only if the anchor
            // still exists: while a view is destroyed, its flag may be gone.
            if (receiver == anchor_) {
                close(false);
                QTimer::singleShot(0, this, [this] {
                    if (setPresented_ && isPresented_ && isPresented_()) setPresented_(false);
                });
            }
            return false;
        case QEvent::ApplicationStateChange:
            if (QGuiApplication::applicationState() != Qt::ApplicationActive) close(true);
            return false;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
            close(true);
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // Window-level deliveries come back as widget events; decide on those.
            if (!widget) return false;
            if (frame_ && (widget == frame_ || frame_->isAncestorOf(widget))) return false;
            const bool onAnchor = anchor_ && (widget == anchor_ || anchor_->isAncestorOf(widget));
            if (onAnchor) swallowRelease_ = receiver;
            close(true);
            return onAnchor;
        }
        default:
            return false;
    }
}

}  // namespace qv::ui
