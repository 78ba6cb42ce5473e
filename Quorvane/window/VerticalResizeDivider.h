// VerticalResizeDivider: the draggable line between the message area and the
// detail panel on its right. Dragging left widens the panel, dragging right
// narrows it, within the host's limits; the line brightens while hovered or
// dragged. Qt delivers no leave event while a drag holds the pointer, so
// during a drag the pointer's position decides the cursor.
#pragma once

#include <QWidget>

#include "Quorvane/window/ScrollToBottomRules.h"
#include "platform/ui/DragThreshold.h"
#include "platform/ui/core/Binding.h"

namespace qv {

class VerticalResizeDivider : public QWidget {
    Q_OBJECT
public:
    VerticalResizeDivider(ui::Binding<double> width, double minWidth, double maxWidth, QWidget* parent = nullptr);

    // The host rendered with new limits.
    void setLimits(double minWidth, double maxWidth);
    const ResizeDividerState& state() const { return state_; }
    double lineOpacity() const { return state_.lineOpacity(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void hover(bool inside);

    ui::Binding<double> width_;
    double minWidth_;
    double maxWidth_;
    ResizeDividerState state_;
    ui::DragThreshold threshold_;
    QPointF pressGlobal_;
};

}  // namespace qv
