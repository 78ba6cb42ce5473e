/*
 * Builds a dark frameless tool window of fixed size, places it on screen and lets its background
 * be dragged. The constructor chooses between a translucent window and an opaque one cut by a
 * mask, and the paint code draws the same rounded shape in both cases. Content passes from the
 * caller to the panel's layout, which keeps it inside the fixed size.
 */
#include "platform/ui/FloatingPanel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/ui/KitColors.h"
#include "platform/ui/Translucency.h"

namespace qv::ui {

FloatingPanel::FloatingPanel(QSize contentSize, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // Without a compositor the panel is opaque and cut to its rounded outline.
    const bool translucent = translucentWindowsShow();
    // Set before the window is first shown, as the platform window is created with or without an
    // alpha channel.
    if (translucent) setAttribute(Qt::WA_TranslucentBackground);
    setObjectName("floating_panel");
    QPalette dark = palette();
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) dark.setColor(role, kit::label());
    dark.setColor(QPalette::Window, kit::window());
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::Button, kit::control());
    setPalette(dark);
    auto* layout = new QVBoxLayout(this);  // owned by this widget
    layout->setContentsMargins(0, 0, 0, 0);
    setFixedSize(contentSize);  // content fits the panel, not the other way round
    if (!translucent) {
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), 10, 10);
        // Uses rect(), so it has to follow setFixedSize. The radius of 10 matches the one in
        // paintEvent.
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
}

FloatingPanel::~FloatingPanel() = default;

void FloatingPanel::setContent(std::unique_ptr<QWidget> content) {
    // Deletion waits for the event loop, so the old content can ask for its own replacement from
    // one of its handlers.
    if (content_) content_->deleteLater();
    content_ = content.get();
    if (content) {
        content->setPalette(palette());  // built on its own, it would keep the application's
        layout()->addWidget(content.release());
    }  // the layout's widget owns it now
}

void FloatingPanel::showAt(QPoint topLeft) {
    move(topLeft);
    show();
    raise();
    activateWindow();
}

void FloatingPanel::showBelow(QRect anchor) {
    // QRect::bottom() is the last row inside the rectangle, so + 1 starts the panel just under it.
    QPoint origin(anchor.center().x() - width() / 2, anchor.bottom() + 1);
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect area = screen->availableGeometry();
        // The inner max keeps the upper limit from falling below the lower one, which std::clamp
        // does not allow; a panel wider than the screen then sits at the left edge. On an area
        // from 0 to 1919, a panel 300 wide under a centre of 1900 would start at 1750 and is moved
        // to 1620.
        origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    }
    showAt(origin);
}

void FloatingPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(QColor(30, 30, 32, 245));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void FloatingPanel::mousePressEvent(QMouseEvent* event) {
    if (movable_ && event->button() == Qt::LeftButton) {
        dragging_ = true;
        // Remembers where in the panel it was grabbed, so that spot stays under the pointer.
        // Grabbed at (510, 320) with its corner at (500, 300), the offset is (10, 20), and a move
        // to (530, 340) puts the corner at (520, 320).
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared whatever button was released, and harmless when no drag was under way.
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace qv::ui
