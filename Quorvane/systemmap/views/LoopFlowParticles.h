// LoopFlowParticles: the dots that circle the loop drawing. Each position is
// a pure function of the frame time, so the canvas keeps no animation state:
// a particle spends 35 % of its 2.5 s circuit on the forward line and the
// rest on the return curve, and the particles are spaced evenly in phase.
#pragma once

#include "platform/ui/core/Events.h"

namespace qv::ui {
class Painter;
}

namespace qv {

struct LoopFlowParticles {
    ui::Point srcRight;
    ui::Point dstLeft;
    ui::Point dstRight;
    ui::Point srcLeft;
    double loopBottom = 0;
    int particleCount = 5;

    // The canvas redraws at most this often (30 frames a second).
    static constexpr double kFrameInterval = 1.0 / 30.0;

    // The phase of particle i at time t (seconds), in [0, 1).
    double phase(int i, double t) const;
    ui::Point position(int i, double t) const;
    // The glow and the core of every particle, in order.
    void draw(ui::Painter& painter, double t) const;
};

}  // namespace qv
