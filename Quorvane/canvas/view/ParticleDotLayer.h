// ParticleDotLayer: one message dot on a MIDI wire, a 6-point round layer
// that travels along its path by a "travel" animation group. Like a render
// server, the paint-rate driver of the canvas applies the group's value at
// each frame (applyPresentation); the scene passes never move a dot.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Layer.h"
#include "platform/ui/core/Animation.h"

namespace qv {

class ParticleDotLayer : public ui::Layer {
public:
    static constexpr double kDotSize = 6;

    static std::shared_ptr<ParticleDotLayer> make(ui::Color color);
    const char* typeName() const override { return "ParticleDotLayer"; }
    bool drawsAsPlainLayer() const override { return true; }
    // On whole device pixels a dot looks the same all along its wire, so its
    // kept image is copied instead of the dot being drawn again.
    bool snapsToDevicePixels() const override { return true; }

    ui::Color dotColor() const { return backgroundColor(); }
    void addAnimation(ui::AnimationGroup group) { travel_ = std::move(group); }
    const std::optional<ui::AnimationGroup>& travel() const { return travel_; }

    // The dot's centre and opacity the group gives at `time`; without a
    // group, the layer's own.
    ui::Point presentationPosition(double time) const;
    double presentationOpacity(double time) const;
    // Shows the dot where and as the group has it at `time`.
    void applyPresentation(double time);

private:
    ParticleDotLayer() = default;
    std::optional<ui::AnimationGroup> travel_;
};

}  // namespace qv
