// A widget whose look is one drawing function over the kit's Painter, so the
// same drawing can be recorded in tests. Fixed heights and backgrounds of the
// helper's bars, dividers and hints are made this way.
#pragma once

#include <QWidget>

#include <functional>

#include "platform/ui/Painter.h"

namespace qv::kestrul {

class KSPaintedView : public QWidget {
    Q_OBJECT
public:
    using Draw = std::function<void(ui::Painter&, ui::Size)>;
    explicit KSPaintedView(Draw draw, QWidget* parent = nullptr);
    void setDraw(Draw draw);
    // Draws into any painter at the widget's current size.
    void drawInto(ui::Painter& painter) const;

    // A filled strip (a separator line or a background).
    static KSPaintedView* fill(ui::Color color, int height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Draw draw_;
};

}  // namespace qv::kestrul
