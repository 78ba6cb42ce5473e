// KnobTouchNSView: an invisible widget that turns the mouse gestures over it
// into callbacks for a knob control (rules in KnobTouch.h). Qt's points
// already count from the top-left corner, so they are reported as they come;
// Qt's double-click event is the press of click count 2.
#pragma once

#include <QWidget>

#include "Quorvane/widgets/KnobTouch.h"

namespace qv::widgets {

class KnobTouchNSView : public QWidget {
    Q_OBJECT
public:
    explicit KnobTouchNSView(QWidget* parent = nullptr);

    // Receives the pointer while pressed, and no point on release.
    void setCallback(KnobTouch::Callback callback) { touch_.callback = std::move(callback); }
    void setDoubleClickCallback(std::function<void()> callback) { touch_.doubleClickCallback = std::move(callback); }
    bool suppressNextMouseUp() const { return touch_.suppressNextMouseUp; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    KnobTouch touch_;
};

}  // namespace qv::widgets
