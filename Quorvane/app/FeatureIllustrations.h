// The small diagrams on the What's New banners: note chips with a lit C major
// triad, a chain of tool chips, four transport buttons, a playheads card over
// two sequencer cards, and a two-segment pill. Fixed drawings without inputs,
// each painted from its own top-left corner in its own size.
#pragma once

#include <memory>

#include "platform/ui/core/Events.h"

class QWidget;

namespace qv::ui {
class Painter;
}

namespace qv::app {

enum class Illustration { dashboard, chain, looper, sequencer, pill };

ui::Size illustrationSize(Illustration illustration);
void paintIllustration(Illustration illustration, ui::Painter& painter);

// The playhead grid's cell opacity: lit cells, every fourth column, the rest.
double playheadCellOpacity(int row, int column);

// A widget of the illustration's size that paints it.
std::unique_ptr<QWidget> makeIllustrationView(Illustration illustration);

}  // namespace qv::app
