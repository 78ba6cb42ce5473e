/*
 * Builds filter rows as self-painted buttons. makeBody captures the toggle's state by value for
 * the drawing, the click handler and the accessibility values, so a row keeps the state it was
 * built with. Replacing the drawing through setDraw changes neither the click handler nor the
 * accessibility values.
 */
#include "Quorvane/monitor/view/SidebarCheckStyle.h"

#include <QPainter>

#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/Theme.h"

namespace qv::monitor {

PaintedButton::PaintedButton(Draw draw, QSize size, QWidget* parent)
    : QAbstractButton(parent), draw_(std::move(draw)), size_(size) {
    setCursor(Qt::PointingHandCursor);
    ui::makeKeyboardStop(this);
}

void PaintedButton::setDraw(Draw draw) {
    draw_ = std::move(draw);
    update();
}

void PaintedButton::paintEvent(QPaintEvent*) {
    if (!draw_) return;
    QPainter qp(this);
    ui::QtPainter painter(qp);
    draw_(painter, {{0, 0}, {double(width()), double(height())}}, *this);
}

void drawCheckMark(ui::Painter& painter, ui::Rect rect, bool on, double size) {
    // The mark sits flush right and is centred vertically: in a 200 by 28 row at size 18 its box
    // starts at x 182, y 5.
    const ui::Rect box{{rect.maxX() - size, rect.origin.y + (rect.size.height - size) / 2}, {size, size}};
    if (on) {
        // Palette rendering: white 12 % behind, the check itself in white.
        painter.fillPath(ui::Path::ellipse(box), ui::Color::white(0.12));
        painter.drawSymbol("checkmark.circle.fill", box, ui::Color::white());
    } else {
        painter.drawSymbol("circle", box, ui::Theme::secondaryLabel().withAlpha(0.35));
    }
}

const char* enabledValue(bool on) {
    return on ? "Enabled" : "Disabled";
}

void exposeFilterToggle(QWidget* toggle, bool on) {
    ui::setAccessibilityRole(toggle, ui::AccessibilityRole::checkBox);
    ui::setAccessibilityValue(toggle, enabledValue(on));
    ui::setAccessibilityChecked(toggle, on);
}

PaintedButton* SidebarCheckStyle::makeBody(ToggleConfiguration configuration, QWidget* parent) {
    const bool on = configuration.isOn;
    auto label = configuration.label;
    auto* button = new PaintedButton(
        [label, on](ui::Painter& p, ui::Rect r, const PaintedButton&) {
            // The 26 reserved on the right hold the 18 point mark and a gap of 8, leaving 174 of
            // 200 for the label. The max keeps the width from going negative in a row narrower
            // than 26.
            const ui::Rect labelRect{r.origin, {std::max(0.0, r.size.width - 26), r.size.height}};
            if (label) label(p, labelRect);
            drawCheckMark(p, r, on, 18);
        },
        QSize(200, 28), parent);
    // A row fills the sidebar's width, however narrow: 200 is its natural width, not its least.
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto setIsOn = configuration.setIsOn;
    // With the button as context object, Qt drops the connection when the button is destroyed.
    QObject::connect(button, &QAbstractButton::clicked, button, [setIsOn, on] {
        if (setIsOn) setIsOn(!on);
    });
    exposeFilterToggle(button, on);
    return button;
}

}  // namespace qv::monitor
