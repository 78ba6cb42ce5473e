// VisibilityWatcher: tells whether a window can be seen (shown, not minimised,
// exposed by the window system) and reports each change once. The main
// window's occlusion flag and the live displays that pause their drawing use it.
// Its owner holds it (it is no child of the window) and may drop it at any time.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;

namespace qv::ui {

class VisibilityWatcher : public QObject {
    Q_OBJECT
public:
    VisibilityWatcher(QWidget* window, std::function<void(bool visible)> onChange);
    ~VisibilityWatcher() override;

    bool isVisible() const { return visible_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();
    void watchHandle();

    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    std::function<void(bool)> onChange_;
    bool visible_ = false;
};

}  // namespace qv::ui
