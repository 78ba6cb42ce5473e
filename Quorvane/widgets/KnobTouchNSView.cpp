/*
 * Feeds Qt's mouse events into KnobTouch in the widget's own coordinates.
 */
#include "Quorvane/widgets/KnobTouchNSView.h"

#include <QMouseEvent>

namespace qv::widgets {
namespace {

ui::Point local(const QMouseEvent* event) {
    return {event->position().x(), event->position().y()};
}

}  // namespace

KnobTouchNSView::KnobTouchNSView(QWidget* parent) : QWidget(parent) {
    setObjectName("knobTouch");
    // Qt paints no background here, so what lies behind the view stays visible.
    setAttribute(Qt::WA_NoSystemBackground);
}

// The three events stop here; nothing behind the view sees them.
void KnobTouchNSView::mousePressEvent(QMouseEvent* event) {
    touch_.mouseDown(1, local(event));
    event->accept();
}

void KnobTouchNSView::mouseDoubleClickEvent(QMouseEvent* event) {
    touch_.mouseDown(2, local(event));
    event->accept();
}

void KnobTouchNSView::mouseMoveEvent(QMouseEvent* event) {
    // With mouse tracking on, Qt also sends moves while no button is held; those are no drag and
    // report nothing.
    if (event->buttons() != Qt::NoButton) touch_.mouseDragged(local(event));
    event->accept();
}

void KnobTouchNSView::mouseReleaseEvent(QMouseEvent* event) {
    touch_.mouseUp();
    event->accept();
}

}  // namespace qv::widgets
