// SidebarCheckStyle: the toggle style of the filter panel's rows. A toggle's
// label and on/off binding become one plain, fully clickable row: the label,
// flexible space and the check mark at 18 pt. Clicking writes the opposite of
// the configuration's state through the binding.
#pragma once

#include <QAbstractButton>

#include <functional>

#include "platform/ui/Painter.h"

namespace qv::monitor {

// A plain button drawn by a function (no bezel, no background).
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    using Draw = std::function<void(ui::Painter&, ui::Rect, const PaintedButton&)>;
    PaintedButton(Draw draw, QSize size, QWidget* parent = nullptr);
    void setDraw(Draw draw);
    QSize sizeHint() const override { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Draw draw_;
    QSize size_;
};

// The shared check mark: filled check in white when on, an empty circle in
// the secondary colour at 35 % when off; `size` is its point size.
void drawCheckMark(ui::Painter& painter, ui::Rect rect, bool on, double size);

struct ToggleConfiguration {
    // Draws the toggle's label into the given rect.
    std::function<void(ui::Painter&, ui::Rect)> label;
    bool isOn = false;
    std::function<void(bool)> setIsOn;
};

struct SidebarCheckStyle {
    static PaintedButton* makeBody(ToggleConfiguration configuration, QWidget* parent = nullptr);
};

// "Enabled" or "Disabled".
const char* enabledValue(bool on);
// A filter toggle as assistive technology sees it: a check box, checked when
// on, with "Enabled" or "Disabled" as its value.
void exposeFilterToggle(QWidget* toggle, bool on);

}  // namespace qv::monitor
