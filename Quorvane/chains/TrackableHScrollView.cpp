/*
 * Scrolls a content widget sideways and reports its position and sizes through two callbacks.
 * Scrolling reports at once, from the bar's change signal; resizes, layout changes of the content
 * and owner updates first refit the content, then post a size report to a scheduler. Posted
 * reports read the sizes when they run, not when they were queued. After dismantle the attached
 * flag silences scrolling, resizing and layout changes.
 */
#include "Quorvane/chains/TrackableHScrollView.h"

#include <QEvent>
#include <QScrollBar>

#include "Quorvane/controls/NodeControl.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {

TrackableHScrollView::TrackableHScrollView(QWidget* content, OffsetChange onOffsetChange, SizeChange onSizeChange,
                                           ui::Scheduler* scheduler, QWidget* parent)
    : QScrollArea(parent),
      scheduler_(scheduler),
      onOffsetChange_(std::move(onOffsetChange)),
      onSizeChange_(std::move(onSizeChange)) {
    setObjectName("chains_strip_scroller");
    setFocusPolicy(Qt::NoFocus);  // the strip's buttons are the keyboard's stops
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area must not size the content itself; fitContent does, and the two would
    // compete.
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QScrollArea { background: transparent; }");
    viewport()->setStyleSheet("background: transparent;");
    if (content) {
        content->setAutoFillBackground(false);
        setWidget(content);
        // A layout change inside the content sends no resize to this view, so the view watches the
        // content for it.
        content->installEventFilter(this);
    }
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { boundsChanged(); });
    fitContent();
}

TrackableHScrollView::~TrackableHScrollView() = default;

void TrackableHScrollView::updateHost(OffsetChange onOffsetChange, SizeChange onSizeChange) {
    onOffsetChange_ = std::move(onOffsetChange);
    onSizeChange_ = std::move(onSizeChange);
    fitContent();
    // Passes a copy of the callback, so this report keeps its own even if another update replaces
    // the member before it runs.
    scheduleSizeReport(onSizeChange_);
}

void TrackableHScrollView::dismantle() {
    // Cleared before the content is taken out, since removing it may resize things or move the bar
    // and would otherwise send reports.
    attached_ = false;
    disconnect(horizontalScrollBar(), nullptr, this, nullptr);
    if (QWidget* content = takeWidget()) {
        content->removeEventFilter(this);
        content->hide();
        // Taking the widget out made this method its owner. Deferred deletion lets dismantle be
        // called while the content is still handling an event.
        content->deleteLater();
    }
}

double TrackableHScrollView::offset() const {
    return horizontalScrollBar()->value();
}

double TrackableHScrollView::contentWidth() const {
    return widget() ? widget()->width() : 0.0;
}

double TrackableHScrollView::visibleWidth() const {
    return viewport()->width();
}

QSize TrackableHScrollView::sizeHint() const {
    const QSize content = widget() ? widget()->sizeHint() : QSize(0, 0);
    return {content.width(), content.height()};
}

QSize TrackableHScrollView::minimumSizeHint() const {
    // No minimum width, so a layout may make the view narrower than its content, which then
    // scrolls. The height must fit, as there is no vertical scrolling.
    return {0, sizeHint().height()};
}

void TrackableHScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitContent();
    if (attached_) scheduleSizeReport(onSizeChange_);
}

bool TrackableHScrollView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        fitContent();
        // The size hint comes from the content, so the surrounding layout has to be told to ask
        // again.
        updateGeometry();
        if (attached_) scheduleSizeReport(onSizeChange_);
    }
    return QScrollArea::eventFilter(watched, event);
}

void TrackableHScrollView::boundsChanged() {
    if (!attached_) return;
    if (onOffsetChange_) onOffsetChange_(offset());
    if (onSizeChange_) onSizeChange_(contentWidth(), visibleWidth());
}

void TrackableHScrollView::fitContent() {
    QWidget* content = widget();
    if (!content) return;
    // Natural width, pinned to the visible height: no vertical movement.
    const int width = std::max(content->sizeHint().width(), content->minimumSizeHint().width());
    // A content of hint 120 in a view 300 wide stays 120 wide; it is not stretched.
    content->resize(width, viewport()->height());
}

void TrackableHScrollView::scheduleSizeReport(SizeChange report) {
    if (!report) return;
    ui::Scheduler& queue = scheduler_ ? *scheduler_ : nodeControlScheduler();
    // The view may be destroyed before the queue runs; the guarded pointer is then null and the
    // report is dropped. Reports are not merged, so two requests in one turn report twice.
    QPointer<TrackableHScrollView> self(this);
    queue.post([self, report = std::move(report)] {
        if (self) report(self->contentWidth(), self->visibleWidth());
    });
}

}  // namespace qv
