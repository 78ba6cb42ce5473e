// HoverRowView: the base of every clickable row of the endpoint popover. It
// knows whether the pointer is over it from the pointer's real position, never
// from the kind of event, and asks again on every scroll step of the scroll
// area it sits in, because a list scrolling under a resting pointer sends its
// rows no mouse events. Hidden or fully transparent rows are never hovered.
// Main thread only.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;
class QPainter;

namespace qv {

class HoverRowView : public QWidget {
    Q_OBJECT
public:
    explicit HoverRowView(QWidget* parent = nullptr);
    ~HoverRowView() override;

    bool hovered() const { return hovered_; }
    // The row's opacity, 0 to 1; its drawing is faded by it.
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha);
    QAbstractScrollArea* observedScrollArea() const;
    bool isTrackingPointer() const { return tracking_; }

    void observeEnclosingClipView();
    void stopHoverTracking();
    void updateHoverState();
    void scrollViewBoundsDidChange() { updateHoverState(); }

protected:
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Called before the hover handling when the row leaves its window or
    // its parent, so a subclass can drop unfinished work.
    virtual void viewWillLeaveWindow() {}
    // A painter faded by the row's opacity.
    void applyAlpha(QPainter& painter) const;

private:
    void startHoverTracking();

    bool hovered_ = false;
    bool tracking_ = false;  // stands in for the tracking area
    double alpha_ = 1;
    QPointer<QWidget> observed_;  // the enclosing scroll area
    QMetaObject::Connection verticalScroll_;
    QMetaObject::Connection horizontalScroll_;
};

}  // namespace qv
