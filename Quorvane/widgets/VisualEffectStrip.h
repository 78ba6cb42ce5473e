// The translucent backdrop of the glass widgets. Linux has no blur of what
// lies behind a window, so a material is the kit's translucent fill; the view
// draws it in a rounded rectangle with a 1 pt border of white at 8 % and
// clips itself and its children to that rectangle, antialiased. The corner
// radius is fixed when the view is made.
#pragma once

#include <QWidget>

#include "platform/ui/Theme.h"

namespace qv::widgets {

class VisualEffectView : public QWidget {
public:
    VisualEffectView(ui::Material material, double cornerRadius, QWidget* parent = nullptr);

    ui::Material material() const { return material_; }
    double cornerRadius() const { return cornerRadius_; }
    static constexpr double kBorderWidth = 1;
    static ui::Color borderColor() { return ui::Color::white(0.08); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ui::Material material_;
    const double cornerRadius_;
};

// The ultra-dark backdrop, also for views outside the glass panel (the main
// window's collapsed sidebar strip).
class VisualEffectStrip : public VisualEffectView {
public:
    explicit VisualEffectStrip(double cornerRadius, QWidget* parent = nullptr)
        : VisualEffectView(ui::Material::ultraDark, cornerRadius, parent) {}
};

// Clips everything `widget` and its children paint to its rounded bounds,
// with antialiased corners (a widget mask would give jagged ones).
void clipToRoundedRect(QWidget* widget, double cornerRadius);

}  // namespace qv::widgets
