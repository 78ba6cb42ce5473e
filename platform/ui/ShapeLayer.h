// A layer that fills and strokes one path, given in the layer's bounds space.
#pragma once

#include <vector>

#include "platform/ui/Layer.h"
#include "platform/ui/Painter.h"
#include "platform/ui/core/Path.h"

namespace qv::ui {

class ShapeLayer : public Layer {
public:
    // Uses new because make_shared could not reach the protected constructor.
    static std::shared_ptr<ShapeLayer> make() { return std::shared_ptr<ShapeLayer>(new ShapeLayer()); }
    const char* typeName() const override { return "ShapeLayer"; }

    // Refers to the layer's own path, so a later setPath() changes what the caller sees; copy it
    // to keep the old one.
    const Path& path() const { return path_; }
    void setPath(Path path);
    // Clear: no fill. The default fill is opaque black, the stroke clear.
    Color fillColor() const { return fillColor_; }
    void setFillColor(Color c);
    Color strokeColor() const { return stroke_.color; }
    void setStrokeColor(Color c);
    double lineWidth() const { return stroke_.width; }
    void setLineWidth(double w);
    LineCap lineCap() const { return stroke_.cap; }
    void setLineCap(LineCap cap);
    LineJoin lineJoin() const { return stroke_.join; }
    void setLineJoin(LineJoin join);
    const std::vector<double>& lineDashPattern() const { return stroke_.dash; }
    void setLineDashPattern(std::vector<double> dash);
    double lineDashPhase() const { return stroke_.dashPhase; }
    void setLineDashPhase(double phase);

    // The whole style as draw() passes it to the painter; the stroke getters above read its
    // fields.
    const StrokeStyle& strokeStyle() const { return stroke_; }

protected:
    ShapeLayer();
    void draw(Painter& painter, bool flippedContext) const override;
    // Points at the member, so it is non-null even for an empty path and valid as long as the
    // layer lives.
    const Path* shapePath() const override { return &path_; }

private:
    Path path_;
    Color fillColor_ = Color::black();
    // The width starts at 1 but the color is clear, so setting a stroke color alone is enough to
    // make the line appear.
    StrokeStyle stroke_{Color::clear(), 1, LineCap::butt, LineJoin::miter, {}, 0};
};

}  // namespace qv::ui
