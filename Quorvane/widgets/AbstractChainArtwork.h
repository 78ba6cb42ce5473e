// AbstractChainArtwork: the still drawing of four linked tools that empty
// screens show above their hint. No animation, no interaction: it takes no
// mouse events, so clicks reach what lies beneath.
#pragma once

#include <QWidget>

#include "platform/ui/core/Events.h"

namespace qv {

namespace ui {
class Painter;
}

class AbstractChainArtwork : public QWidget {
    Q_OBJECT
public:
    explicit AbstractChainArtwork(QWidget* parent = nullptr);
    // Draws the artwork into a canvas of that size (y down).
    static void draw(ui::Painter& painter, ui::Size size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace qv
