// Small helpers the rows share to make their layers the same way.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"

namespace qv::controls {

inline std::shared_ptr<ui::Layer> makeLayer(const char* name) {
    auto layer = ui::Layer::make();
    layer->setName(name);
    return layer;
}

// The system font at that size and weight, truncated at the end.
inline std::shared_ptr<ui::TextLayer> makeTextLayer(const char* name, double size, ui::FontWeight weight,
                                                    ui::Color color) {
    auto text = ui::TextLayer::make();
    text->setName(name);
    text->setFont(ui::Font::system(size, weight));
    text->setForegroundColor(color);
    text->setTruncation(ui::Truncation::tail);
    return text;
}

inline ui::Rect rect(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}

inline bool boundsContain(const ui::Layer& layer, ui::Point p) {
    return layer.bounds().contains(p);
}

}  // namespace qv::controls

namespace qv::controls {

// The value-port highlight every learnable row draws behind itself.
void applyValuePortHighlight(ui::Layer& highlight, bool on);

// The whole number nearest to v (halves away from zero), saturated, as text;
// NaN shows `fallback` the same way.
std::string wholeNumberText(double v, double fallback = 0);

}  // namespace qv::controls
