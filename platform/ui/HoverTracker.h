// HoverTracker: reports when the pointer enters and leaves a widget (and,
// optionally, where it moves inside it), without subclassing the widget.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

class QWidget;

namespace qv::ui {

class HoverTracker : public QObject {
    Q_OBJECT
public:
    HoverTracker(QWidget* widget, std::function<void(bool hovered)> onHover,
                 std::function<void(QPoint)> onMove = nullptr);

    bool isHovered() const { return hovered_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void set(bool hovered);

    QWidget* widget_;
    std::function<void(bool)> onHover_;
    std::function<void(QPoint)> onMove_;
    bool hovered_ = false;
};

}  // namespace qv::ui
