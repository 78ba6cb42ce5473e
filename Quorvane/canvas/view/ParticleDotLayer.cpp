/*
 * Builds a round dot layer and samples its travel group at a given time, writing the resulting
 * position and opacity back into the layer.
 */
#include "Quorvane/canvas/view/ParticleDotLayer.h"

namespace qv {

std::shared_ptr<ParticleDotLayer> ParticleDotLayer::make(ui::Color color) {
    auto layer = std::shared_ptr<ParticleDotLayer>(new ParticleDotLayer());
    layer->setName("particle");
    layer->setBounds({{0, 0}, {kDotSize, kDotSize}});
    layer->setCornerRadius(kDotSize / 2);
    layer->setBackgroundColor(color);
    return layer;
}

ui::Point ParticleDotLayer::presentationPosition(double time) const {
    if (travel_) {
        // The group may give no position for this time; the layer's own then stands.
        if (const auto p = travel_->positionAt(time)) return *p;
    }
    return position();
}

double ParticleDotLayer::presentationOpacity(double time) const {
    // The layer's current opacity is handed in as the base value.
    return travel_ ? travel_->value(ui::Animation::Property::opacity, opacity(), time) : opacity();
}

void ParticleDotLayer::applyPresentation(double time) {
    setPosition(presentationPosition(time));
    setOpacity(presentationOpacity(time));
}

}  // namespace qv
