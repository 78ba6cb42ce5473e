// TrackableHScrollView: the chain row's strip scroller. It scrolls only
// sideways, shows no bars and paints no background, so the row's card shows
// through. The content keeps its natural width and is pinned to the visible
// height, so nothing ever moves vertically; a short strip starts at the left
// edge.
//
// It tells its owner how far it is scrolled and how wide content and visible
// area are: every scroll reports the offset and then both sizes; every
// update (and every resize) reports the sizes on the next main-queue turn.
// No offset is reported before the first scroll. Main thread only.
#pragma once

#include <QPointer>
#include <QScrollArea>

#include <functional>

namespace qv::ui {
class Scheduler;
}

namespace qv {

class TrackableHScrollView : public QScrollArea {
    Q_OBJECT
public:
    using OffsetChange = std::function<void(double offset)>;
    using SizeChange = std::function<void(double contentWidth, double visibleWidth)>;

    // Takes the content. Null scheduler: the node controls' main queue.
    TrackableHScrollView(QWidget* content, OffsetChange onOffsetChange, SizeChange onSizeChange,
                         ui::Scheduler* scheduler = nullptr, QWidget* parent = nullptr);
    ~TrackableHScrollView() override;

    // The owner's redraw: the newest callbacks take over, and the sizes are
    // reported once more on the next turn, through the callback given here.
    void updateHost(OffsetChange onOffsetChange, SizeChange onSizeChange);
    // Stops the reports and releases the content. A size report queued
    // before still runs and finds no content (width 0).
    void dismantle();

    double offset() const;
    // The content's width, 0 without content.
    double contentWidth() const;
    double visibleWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void boundsChanged();
    void fitContent();
    void scheduleSizeReport(SizeChange report);

    ui::Scheduler* scheduler_;
    OffsetChange onOffsetChange_;
    SizeChange onSizeChange_;
    bool attached_ = true;
};

}  // namespace qv
