// Immediate drawing for cells, artwork and a layer's custom content. One
// interface, two back ends: QtPainter (over a QPainter) and RecordingPainter
// (records each call as a line of text for tests). Coordinates are points in
// the current transform; colours carry their own alpha, multiplied by the
// painter's opacity.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/core/AffineTransform.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Font.h"
#include "platform/ui/core/Path.h"

namespace qv::ui {

enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
enum class TextAlignment { left, center, right };
enum class Truncation { none, head, middle, tail };

struct StrokeStyle {
    Color color = Color::black();
    double width = 1;
    LineCap cap = LineCap::butt;
    LineJoin join = LineJoin::miter;
    std::vector<double> dash;  // on, off, ... in points; empty: solid
    double dashPhase = 0;
    bool operator==(const StrokeStyle&) const = default;
};

struct TextOptions {
    TextAlignment alignment = TextAlignment::left;
    Truncation truncation = Truncation::none;
    bool wrapped = false;             // break into lines at the rect's width
    bool verticallyCentered = false;  // else the first line sits at the top
    bool operator==(const TextOptions&) const = default;
};

struct GradientStop {
    double location = 0;  // 0...1
    Color color;
    bool operator==(const GradientStop&) const = default;
};

class Painter {
public:
    virtual ~Painter() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void concat(const AffineTransform& t) = 0;
    void translate(double dx, double dy) { concat(AffineTransform::translation(dx, dy)); }
    void scale(double sx, double sy) { concat(AffineTransform::scale(sx, sy)); }
    // Multiplies the opacity of everything drawn until restore().
    virtual void multiplyOpacity(double opacity) = 0;
    // Intersects the clip with a rectangle or path.
    virtual void clipRect(Rect r) = 0;
    virtual void clipPath(const Path& p) = 0;

    virtual void fillRect(Rect r, Color c) = 0;
    virtual void fillPath(const Path& p, Color c) = 0;
    virtual void strokePath(const Path& p, const StrokeStyle& style) = 0;
    // A linear gradient from `start` to `end`, filling `p`.
    virtual void fillLinearGradient(const Path& p, Point start, Point end, const std::vector<GradientStop>& stops) = 0;
    // Text laid out in `rect` (one line unless wrapped).
    virtual void drawText(const std::string& utf8, Rect rect, const Font& font, Color color,
                          const TextOptions& options = {}) = 0;
    // A symbol glyph (platform/ui/Symbols.h) fitted into `rect`, centred. An
    // unknown name draws nothing.
    virtual void drawSymbol(const std::string& name, Rect rect, Color color) = 0;

    // Conveniences in terms of the above.
    void fillRoundedRect(Rect r, double radius, Color c) { fillPath(Path::roundedRect(r, radius), c); }
    void strokeRect(Rect r, Color c, double width) {
        StrokeStyle s;
        s.color = c;
        s.width = width;
        strokePath(Path::rect(r), s);
    }
    void strokeLine(Point from, Point to, const StrokeStyle& style) { strokePath(Path().addLine(from, to), style); }
};

}  // namespace qv::ui
