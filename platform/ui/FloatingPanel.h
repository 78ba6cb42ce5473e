// FloatingPanel: a frameless window that floats above the application's
// windows without a title bar (the status item's device panels, the loop
// alert). Its content is set and dropped by the owner; it can be made movable
// by dragging its background, and raised above every window (pinned) or kept
// at the pop-up level. Its size is fixed; the content fits into it.
#pragma once

#include <QPoint>
#include <QWidget>

#include <memory>

namespace qv::ui {

class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QSize contentSize, QWidget* parent = nullptr);
    ~FloatingPanel() override;

    // Replaces the content; null drops it.
    void setContent(std::unique_ptr<QWidget> content);
    QWidget* content() const { return content_; }

    // Shows the panel with its top-left corner at a point in screen coordinates.
    void showAt(QPoint topLeft);
    // Centred under a rectangle in screen coordinates (a status item, a button).
    void showBelow(QRect anchorInScreen);

    void setMovableByBackground(bool movable) { movable_ = movable; }
    bool isMovableByBackground() const { return movable_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* content_ = nullptr;
    bool movable_ = false;
    bool dragging_ = false;
    QPoint dragOffset_;
};

}  // namespace qv::ui
