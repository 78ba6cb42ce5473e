/*
 * Builds vector paths as a flat list of elements and measures, transforms and prints them. The
 * shape methods go through the five basic builders, which keep the current point and the start of
 * the subpath in step with the list. A line or curve with no current point first puts in a move,
 * and a close does nothing then, so a non-empty path begins with a move. Bounds and text are
 * worked out from the list on each call.
 */
#include "platform/ui/core/Path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

namespace qv::ui {

namespace {
// Control-point distance of a cubic quarter circle of radius 1.
constexpr double kappa = 0.5522847498307936;

void appendNumber(std::string& out, double v) {
    // Values this small would round to zero anyway, but -0.0004 would print as "-0.000" and be
    // trimmed to "-0".
    if (std::abs(v) < 0.0005) v = 0;  // no "-0"
    char buf[48];
    // Fixed notation of a huge value could need hundreds of characters and be cut off by buf; %g
    // stays short.
    if (std::abs(v) >= 1e15) {
        std::snprintf(buf, sizeof buf, "%g", v);
        out += buf;
        return;
    }
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    // The dot stops the zero trimming, so 10 goes from "10.000" to "10." to "10" and keeps its own
    // zero.
    if (!s.empty() && s.back() == '.') s.pop_back();
    out += s;
}
}  // namespace

Path& Path::moveTo(Point p) {
    elements_.push_back({Op::move, {p, {}, {}}});
    current_ = start_ = p;
    hasCurrent_ = true;
    return *this;
}

Path& Path::lineTo(Point p) {
    if (!hasCurrent_) return moveTo(p);
    elements_.push_back({Op::line, {p, {}, {}}});
    current_ = p;
    return *this;
}

Path& Path::quadTo(Point c, Point e) {
    // With nowhere to start from, the control point doubles as the start of the curve.
    if (!hasCurrent_) moveTo(c);
    elements_.push_back({Op::quad, {c, e, {}}});
    current_ = e;
    return *this;
}

Path& Path::curveTo(Point c1, Point c2, Point e) {
    if (!hasCurrent_) moveTo(c1);
    elements_.push_back({Op::cubic, {c1, c2, e}});
    current_ = e;
    return *this;
}

Path& Path::close() {
    if (!hasCurrent_) return *this;
    elements_.push_back({Op::close, {}});
    // The pen returns to the start of the subpath and hasCurrent_ stays true, so a lineTo after a
    // close goes on from there without a new move.
    current_ = start_;
    return *this;
}

Path& Path::addRect(Rect r) {
    moveTo({r.minX(), r.minY()});
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    return close();
}

Path& Path::addRoundedRect(Rect r, double rx, double ry) {
    // Negative radii become 0, and half a side is the limit at which two corners on one edge just
    // meet.
    rx = std::clamp(rx, 0.0, std::abs(r.size.width) / 2);
    ry = std::clamp(ry, 0.0, std::abs(r.size.height) / 2);
    // A corner needs both radii; with either at zero the result equals addRect, element for
    // element.
    if (rx <= 0 || ry <= 0) return addRect(r);
    const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
    const double kx = rx * kappa, ky = ry * kappa;
    // Starts after the top left corner and goes along the top edge first. Each curve's control
    // points lie on the two edges that meet at its corner, kappa times the radius from the tangent
    // points: with x1 = 40 and rx = 5 the first one is at x = 35 + 2.76 = 37.76.
    moveTo({x0 + rx, y0});
    lineTo({x1 - rx, y0});
    curveTo({x1 - rx + kx, y0}, {x1, y0 + ry - ky}, {x1, y0 + ry});
    lineTo({x1, y1 - ry});
    curveTo({x1, y1 - ry + ky}, {x1 - rx + kx, y1}, {x1 - rx, y1});
    lineTo({x0 + rx, y1});
    curveTo({x0 + rx - kx, y1}, {x0, y1 - ry + ky}, {x0, y1 - ry});
    lineTo({x0, y0 + ry});
    curveTo({x0, y0 + ry - ky}, {x0 + rx - kx, y0}, {x0 + rx, y0});
    return close();
}

Path& Path::addRoundedRect(Rect r, double radius) {
    // For a 40 by 10 rectangle the limit is 5, so a radius of 50 gives ends that are half circles.
    const double side = std::min(std::abs(r.size.width), std::abs(r.size.height)) / 2;
    const double c = std::clamp(radius, 0.0, side);
    return addRoundedRect(r, c, c);
}

Path& Path::addEllipse(Rect r) {
    const double cx = r.midX(), cy = r.midY(), rx = r.size.width / 2, ry = r.size.height / 2;
    const double kx = rx * kappa, ky = ry * kappa;
    // Starts at the rightmost point and goes towards +y. The control points stay within r, so for
    // a rectangle of positive size controlPointBounds() gives r back.
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    curveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    curveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    curveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    return close();
}

Path& Path::addArc(Point c, double radius, double a0, double a1, bool clockwise) {
    // An infinite sweep would never leave the loops below, since adding a turn does not change it.
    // Returning here leaves the path as it was.
    if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(radius)) return *this;
    constexpr double twoPi = 2 * std::numbers::pi;
    // Clockwise (on a y-down screen) means increasing angle.
    double sweep = a1 - a0;
    if (clockwise) {
        while (sweep < 0) sweep += twoPi;
    } else {
        while (sweep > 0) sweep -= twoPi;
    }
    // More than a full turn is cut to one: clockwise from 0 to 3 pi draws 2 pi and ends where it
    // began, not at a1.
    sweep = std::clamp(sweep, -twoPi, twoPi);
    const Point start{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
    if (hasCurrent_) {
        lineTo(start);
    } else {
        moveTo(start);
    }
    // One curve for each quarter turn or part of one, at most four. The 1e-9 keeps a rounding
    // error from adding a curve: 1.5 pi divided by pi/2 must give 3, not 4. A zero sweep still
    // gets one curve, which also keeps the division below valid.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    const double step = sweep / segments;
    // Handle length as a fraction of the radius, for a curve spanning step radians; a full quarter
    // gives 0.5523, the same as kappa. A negative step makes k negative, which turns the handles
    // round for the other direction.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
        const Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
        const Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
        const Point c2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
        curveTo(c1, c2, p3);
        a = b;
    }
    return *this;
}

// Replays the elements through the builders instead of copying them, so current_ and start_ end up
// right for whatever is added next.
Path& Path::addPath(const Path& other) {
    for (const auto& e : other.elements_) {
        switch (e.op) {
            case Op::move:
                moveTo(e.p[0]);
                break;
            case Op::line:
                lineTo(e.p[0]);
                break;
            case Op::quad:
                quadTo(e.p[0], e.p[1]);
                break;
            case Op::cubic:
                curveTo(e.p[0], e.p[1], e.p[2]);
                break;
            case Op::close:
                close();
                break;
        }
    }
    return *this;
}

Path Path::transformed(const AffineTransform& t) const {
    Path out = *this;
    for (auto& e : out.elements_) {
        for (auto& p : e.p) p = t.apply(p);
    }
    // The pen state has to move with the points, or a lineTo or close after the transform would go
    // on from the old place.
    out.current_ = t.apply(current_);
    out.start_ = t.apply(start_);
    return out;
}

Rect Path::controlPointBounds() const {
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    auto add = [&](Point p) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    };
    for (const auto& e : elements_) {
        // Only the slots an element uses are counted; the unused ones hold zeros and would pull
        // the bounds to the origin.
        const int n = e.op == Op::close ? 0 : e.op == Op::quad ? 2 : e.op == Op::cubic ? 3 : 1;
        for (int i = 0; i < n; ++i) add(e.p[i]);
    }
    // Still infinite and inverted: no point was added, so an empty path has an empty rectangle at
    // the origin.
    if (x0 > x1) return {};
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

std::string Path::describe() const {
    std::string out;
    auto point = [&](Point p) {
        out += ' ';
        appendNumber(out, p.x);
        out += ' ';
        appendNumber(out, p.y);
    };
    for (const auto& e : elements_) {
        if (!out.empty()) out += ' ';
        switch (e.op) {
            case Op::move:
                out += 'M', point(e.p[0]);
                break;
            case Op::line:
                out += 'L', point(e.p[0]);
                break;
            case Op::quad:
                out += 'Q', point(e.p[0]), point(e.p[1]);
                break;
            case Op::cubic:
                out += 'C', point(e.p[0]), point(e.p[1]), point(e.p[2]);
                break;
            case Op::close:
                out += 'Z';
                break;
        }
    }
    return out;
}

}  // namespace qv::ui
