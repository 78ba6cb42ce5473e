// A vector path of our own: moves, lines, quadratic and cubic curves and
// closes. Rectangles, rounded rectangles, ellipses and arcs are added as
// curves, so a path is only ever these five kinds of element and its text form
// (describe()) is stable for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/core/AffineTransform.h"
#include "platform/ui/core/Events.h"

namespace qv::ui {

class Path {
public:
    enum class Op { move, line, quad, cubic, close };
    struct Element {
        Op op;
        Point p[3];  // move/line: p[0]; quad: control p[0], end p[1]; cubic: p[0], p[1], end p[2]
        bool operator==(const Element&) const = default;
    };

    Path& moveTo(Point p);
    Path& lineTo(Point p);
    Path& quadTo(Point control, Point end);
    Path& curveTo(Point control1, Point control2, Point end);
    Path& close();

    Path& addRect(Rect r);
    // Radii are clamped to half the width and height; one radius is clamped to
    // half the shorter side, so a large radius makes a capsule.
    Path& addRoundedRect(Rect r, double radiusX, double radiusY);
    Path& addRoundedRect(Rect r, double radius);
    Path& addEllipse(Rect r);
    // An arc around `center`; angles in radians from the +x axis towards +y.
    // With a current point, a line joins it to the arc's start.
    Path& addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    Path& addLine(Point from, Point to) { return moveTo(from).lineTo(to); }
    Path& addPath(const Path& other);

    static Path rect(Rect r) { return Path().addRect(r); }
    static Path roundedRect(Rect r, double radius) { return Path().addRoundedRect(r, radius); }
    static Path ellipse(Rect r) { return Path().addEllipse(r); }

    Path transformed(const AffineTransform& t) const;

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    // The bounds of every point, control points included.
    Rect controlPointBounds() const;
    // "M 0 0 L 10 0 C ... Z", numbers with at most 3 decimals.
    std::string describe() const;

    bool operator==(const Path&) const = default;

private:
    std::vector<Element> elements_;
    Point current_{};
    Point start_{};
    bool hasCurrent_ = false;
};

}  // namespace qv::ui
