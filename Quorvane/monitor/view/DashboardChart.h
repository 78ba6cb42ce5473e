// The history charts of the live dashboard: where each sample lands in a
// chart bitmap (free of Qt, y up from the bottom pixel row), and the drawing
// of a chart into a row's kept bitmap.
#pragma once

#include <vector>

#include "QuorvaneCore/EndpointChannelState.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"

class QImage;

namespace qv::monitor::DashboardChart {

// The trace of a history in a W x H pixel chart: x from the first to the last
// sample's time, y = v x H for every chart (the bipolar one too, so a bend up
// rises like every other value), clamped to the chart; a trace that ends short
// of the right edge is continued to it at its last height. Empty for an empty
// history.
std::vector<ui::Point> tracePoints(const EndpointChannelState::History& history, double width, double height);

// The trace with every inner point dropped whose removal moves the line by
// no more than `tolerance` pixels from any dropped point: a controller swept
// by hand gives several samples a pixel, and each one costs the antialiased
// stroker a round join. The first and last points always stay.
std::vector<ui::Point> simplifiedTrace(std::vector<ui::Point> points, double tolerance);

// Clears `context` and draws the chart: the centre line (bipolar only), the
// filled area down to the baseline (the centre when bipolar, else the bottom)
// and the trace. False, with nothing drawn, for an empty history. A chart is
// a few thousand pixels: into a premultiplied bitmap its pixels are worked
// out directly, which costs a fraction of Qt's antialiased fill and stroke.
bool draw(QImage& context, const EndpointChannelState::History& history, ui::Color color, bool bipolar);

// The same chart through QPainter: what draw gives for other formats and for
// histories whose times go back, and the picture draw is held to.
bool drawWithPainter(QImage& context, const EndpointChannelState::History& history, ui::Color color, bool bipolar);

}  // namespace qv::monitor::DashboardChart
