// ParticleDotLayer: one message dot on a MIDI wire. The dot travels along its
// path by a "travel" animation group evaluated at paint time, so it moves at
// the host's paint rate however seldom the canvas ticks; the canvas never
// moves it itself. Its frame covers the path (the dot is drawn inside it).
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Layer.h"
#include "platform/ui/core/Animation.h"

namespace qv {

class ParticleDotLayer : public ui::Layer {
public:
    static constexpr double kDotSize = 6;

    // A dot of `color` running along `path` (canvas points); the frame
    // covers the path's control points with room for the dot.
    static std::shared_ptr<ParticleDotLayer> make(const ui::Path& path, ui::Color color, std::function<double()> clock);
    const char* typeName() const override { return "ParticleDotLayer"; }

    ui::Color dotColor() const { return dotColor_; }
    // Begin times of 0 mean the clock's now.
    void addAnimation(ui::AnimationGroup group);
    const std::optional<ui::AnimationGroup>& travel() const { return travel_; }

    // The dot's centre in the superlayer's space and its opacity at `time`;
    // with no running animation the dot sits at the path's start, opaque.
    ui::Point presentationPosition(double time) const;
    double presentationOpacity(double time) const;

protected:
    ParticleDotLayer() = default;
    void draw(ui::Painter& painter, bool flippedContext) const override;

private:
    ui::Point start_{};
    ui::Color dotColor_{};
    std::function<double()> clock_;
    std::optional<ui::AnimationGroup> travel_;
};

}  // namespace qv
