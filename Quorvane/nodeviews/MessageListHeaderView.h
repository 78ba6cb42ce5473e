// MessageListHeaderView: the message list's 28-point column header. Dragging
// a divider resizes the columns on both sides of it; the widths of a drag are
// always worked out from those at its start.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace qv {

class MessageListHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit MessageListHeaderView(QWidget* parent = nullptr);

    double zoom() const { return zoom_; }
    // Redraws when it changed by more than 0.001.
    void setZoom(double zoom);
    const std::vector<double>& columnWidths() const { return columnWidths_; }
    // Redraws (and renews the cursor zones) when they differ.
    void setColumnWidths(std::vector<double> widths);
    // Called on every drag event with the new widths.
    std::function<void(const std::vector<double>&)> onColumnWidthsChanged;

    std::optional<int> activeDividerIndex() const { return activeDivider_; }
    int redrawCount() const { return redraws_; }

    // The pointer handling in view coordinates (what the mouse events call).
    bool pressAt(double x, double y);
    void dragTo(double x);
    void release();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void redraw();
    void updateCursor(double x);

    double zoom_ = 1.0;
    std::vector<double> columnWidths_;
    std::optional<int> activeDivider_;
    double dragStartX_ = 0;
    std::vector<double> dragStartWidths_;
    int redraws_ = 0;
};

}  // namespace qv
