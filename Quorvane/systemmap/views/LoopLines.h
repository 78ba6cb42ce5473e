// LoopLines: the red circuit of the loop drawing. A straight forward line
// from the source card to the destination card, a Bezier return curve below
// them, each stroked as a wide glow and a thin core, and one chevron on each
// path. Everything follows from the four card edge points and `loopBottom`.
#pragma once

#include <array>

#include "platform/ui/core/Events.h"
#include "platform/ui/core/Path.h"

namespace qv::ui {
class Painter;
}

namespace qv {

struct LoopLines {
    ui::Point srcRight;
    ui::Point dstLeft;
    ui::Point dstRight;
    ui::Point srcLeft;
    double loopBottom = 0;

    // The middle of the loop, between the two outer edges.
    double mx() const { return (srcLeft.x + dstRight.x) / 2; }
    // The return curve's two control points, in order.
    ui::Point control1() const { return {mx() + 60, loopBottom + 10}; }
    ui::Point control2() const { return {mx() - 60, loopBottom + 10}; }

    ui::Path forwardPath() const;
    ui::Path returnPath() const;
    // The three points of each chevron, centred on its path's middle: the
    // forward one points right, the return one left.
    std::array<ui::Point, 3> forwardChevron() const;
    std::array<ui::Point, 3> returnChevron() const;

    void draw(ui::Painter& painter) const;
};

}  // namespace qv
