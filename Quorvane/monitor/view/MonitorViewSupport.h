// Small pieces the monitor's Qt views share: labels in a kit font and colour,
// a widget that paints itself through the kit's Painter, an inset divider and
// the accent colours of the detail pane.
#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>

#include "Quorvane/monitor/view/MessageDetailFields.h"
#include "platform/ui/Painter.h"

namespace qv::monitor {

// A label that never takes rich text (shown texts may come from outside).
QLabel* makeLabel(const std::string& text, const ui::Font& font, ui::Color color, QWidget* parent = nullptr,
                  double letterSpacing = 0);
void setLabelColor(QLabel* label, ui::Color color);

ui::Color accentUIColor(DetailAccent accent);

// Paints through a draw function over its whole rect (y down).
class PaintedBox : public QWidget {
public:
    using Draw = std::function<void(ui::Painter&, ui::Rect)>;
    explicit PaintedBox(Draw draw, QWidget* parent = nullptr) : QWidget(parent), draw_(std::move(draw)) {}
    void setDraw(Draw draw) {
        draw_ = std::move(draw);
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Draw draw_;
};

// A one-point separator line, inset on the leading and trailing sides.
QWidget* makeDivider(double leadingInset, double trailingInset, QWidget* parent = nullptr);

// A rounded card: fill at one alpha, border inside its edge at another.
void paintCard(ui::Painter& painter, ui::Rect rect, ui::Color color, double fillAlpha, double borderAlpha,
               double radius = 8);

}  // namespace qv::monitor
