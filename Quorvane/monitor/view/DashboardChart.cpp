#include "Quorvane/monitor/view/DashboardChart.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdint>

#include "platform/ui/Theme.h"

namespace qv::monitor::DashboardChart {

namespace {

// x * a / 255 on each byte of a premultiplied pixel, rounded as Qt's raster engine does.
inline std::uint32_t byteMul(std::uint32_t x, std::uint32_t a) {
    std::uint32_t t = (x & 0xff00ffU) * a;
    t = (t + ((t >> 8) & 0xff00ffU) + 0x800080U) >> 8;
    t &= 0xff00ffU;
    x = ((x >> 8) & 0xff00ffU) * a;
    x = (x + ((x >> 8) & 0xff00ffU) + 0x800080U);
    x &= 0xff00ff00U;
    return x | t;
}

// `src` (premultiplied) at coverage `cov` (0 to 255) over `dst`.
inline std::uint32_t blendOver(std::uint32_t dst, std::uint32_t src, std::uint32_t cov) {
    if (cov == 0) return dst;
    const std::uint32_t s = cov >= 255 ? src : byteMul(src, cov);
    return dst == 0 ? s : s + byteMul(dst, 255 - (s >> 24));
}

inline std::uint32_t coverageByte(float c) {
    return c <= 0 ? 0U : c >= 1 ? 255U : static_cast<std::uint32_t>(c * 255.0f + 0.5f);
}

std::uint32_t premultiplied(ui::Color c) {
    return qPremultiply(ui::toQColor(c).rgba());
}

// Scratch buffers of the chart drawing, kept between charts (main thread only).
struct Scratch {
    std::vector<float> fill, stroke, line;
};

// The chart's pixels straight into the bitmap, the same picture as the
// painter's: per pixel, the part of it under the fill (exact) and its
// distance from the trace (a round-capped, round-joined stroke), blended as
// Qt's raster engine blends. Needs x never to fall and at least one point.
void rasterizeChart(QImage& image, const std::vector<ui::Point>& points, ui::Color color, bool bipolar) {
    static Scratch scratch;
    const int W = image.width(), H = image.height();
    const std::size_t cells = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    auto& fillCov = scratch.fill;
    auto& strokeCov = scratch.stroke;
    fillCov.assign(cells, 0.0f);
    strokeCov.assign(cells, 0.0f);
    scratch.line.assign(static_cast<std::size_t>(H), 0.0f);

    // Rows count up from the bottom: row j covers y in [j, j + 1].
    const double h = H;
    const double baseline = bipolar ? h / 2 : 0;

    // The fill: the area between the trace and the baseline, exact per
    // pixel. Over a straight piece of the trace from (xa, ya) to (xb, yb) the
    // part of row j under it is the integral of clamp(y - j, 0, 1), which
    // the antiderivative G of clamp(t, 0, 1) gives in closed form.
    const std::size_t n = points.size();
    const auto G = [](double t) { return t <= 0 ? 0.0 : t < 1 ? t * t / 2 : t - 0.5; };
    // Adds the area between the baseline and a straight piece that stays on one side of it.
    const auto addPiece = [&](int c, double xa, double ya, double xb, double yb) {
        const double w = xb - xa;
        if (!(w > 0)) return;
        const double sign = (ya + yb) / 2 >= baseline ? 1.0 : -1.0;
        const double lo = std::clamp(std::min({ya, yb, baseline}), 0.0, h);
        const double hi = std::clamp(std::max({ya, yb, baseline}), 0.0, h);
        if (!(hi > lo)) return;
        const int j0 = std::min(static_cast<int>(lo), H - 1), j1 = std::min(static_cast<int>(std::ceil(hi)), H) - 1;
        const double dy = yb - ya;
        float* column = fillCov.data() + c;
        for (int j = j0; j <= j1; ++j) {
            const double under =
                std::abs(dy) > 1e-9 ? w * (G(yb - j) - G(ya - j)) / dy : w * std::clamp(ya - j, 0.0, 1.0);
            const double base = w * std::clamp(baseline - j, 0.0, 1.0);
            column[static_cast<std::size_t>(j) * static_cast<std::size_t>(W)] +=
                static_cast<float>(sign * (under - base));
        }
    };
    const auto addColumns = [&](ui::Point a, ui::Point b) {
        const double x0 = std::max(0.0, a.x), x1 = std::min<double>(W, b.x);
        if (!(x1 > x0)) return;
        const double slope = (b.y - a.y) / (b.x - a.x);
        const auto yAt = [&](double x) { return a.y + slope * (x - a.x); };
        for (int c = std::max(0, static_cast<int>(x0)); c < W && c < x1; ++c) {
            const double xa = std::max<double>(x0, c), xb = std::min<double>(x1, c + 1);
            addPiece(c, xa, yAt(xa), xb, yAt(xb));
        }
    };
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const ui::Point a = points[i], b = points[i + 1];
        if (!(b.x > a.x)) continue;
        if ((a.y - baseline) * (b.y - baseline) < 0) {
            const ui::Point m{a.x + (baseline - a.y) / (b.y - a.y) * (b.x - a.x), baseline};
            addColumns(a, m);
            addColumns(m, b);
        } else {
            addColumns(a, b);
        }
    }

    // The stroke: 1.25 wide, so a pixel is covered by as much as its centre
    // lies within half that plus half a pixel of the trace.
    constexpr double radius = 1.25 / 2;
    constexpr double reach = radius + 0.5;
    const std::size_t segments = n > 1 ? n - 1 : 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const ui::Point a = points[i], b = points[std::min(i + 1, n - 1)];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        const double inv = len2 > 0 ? 1 / len2 : 0.0;
        const double xMin = std::min(a.x, b.x), xMax = std::max(a.x, b.x);
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
        const int y1 = std::min(H - 1, static_cast<int>(std::floor(std::max(a.y, b.y) + reach)));
        for (int j = y0; j <= y1; ++j) {
            const double py = j + 0.5;
            // Only the part of the segment within reach of this row's centres matters.
            double lo = xMin, hi = xMax;
            if (std::abs(dy) > 1e-9) {
                const double xa = a.x + (py - reach - a.y) * dx / dy, xb = a.x + (py + reach - a.y) * dx / dy;
                lo = std::max(lo, std::min(xa, xb));
                hi = std::min(hi, std::max(xa, xb));
            }
            const int x0 = std::max(0, static_cast<int>(std::floor(lo - reach)));
            const int x1 = std::min(W - 1, static_cast<int>(std::floor(hi + reach)));
            float* row = strokeCov.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(W);
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5;
                const double t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) * inv, 0.0, 1.0);
                const double ex = px - (a.x + t * dx), ey = py - (a.y + t * dy);
                const double d2 = ex * ex + ey * ey;
                if (d2 >= reach * reach) continue;
                const auto cov = static_cast<float>(std::min(1.0, reach - std::sqrt(d2)));
                row[x] = std::max(row[x], cov);
            }
        }
    }

    // The centre line: half a pixel high across the chart.
    if (bipolar) {
        const double lo = h / 2 - 0.25, hi = h / 2 + 0.25;
        for (int j = 0; j < H; ++j)
            scratch.line[static_cast<std::size_t>(j)] =
                static_cast<float>(std::max(0.0, std::min<double>(hi, j + 1) - std::max<double>(lo, j)));
    }

    const std::uint32_t lineColor = premultiplied(color.withAlpha(0.2));
    const std::uint32_t fillColor = premultiplied(color.withAlpha(0.28));
    const std::uint32_t strokeColor = premultiplied(color.withAlpha(0.9));
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int j = 0; j < H; ++j) {
        auto* out = reinterpret_cast<std::uint32_t*>(bits + stride * (H - 1 - j));
        const float* f = fillCov.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(W);
        const float* s = strokeCov.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(W);
        const std::uint32_t lineCov = coverageByte(scratch.line[static_cast<std::size_t>(j)]);
        const std::uint32_t base = lineCov ? byteMul(lineColor, lineCov) : 0U;
        for (int x = 0; x < W; ++x) {
            std::uint32_t p = base;
            p = blendOver(p, fillColor, coverageByte(f[x]));
            p = blendOver(p, strokeColor, coverageByte(s[x]));
            out[x] = p;
        }
    }
}

}  // namespace

std::vector<ui::Point> tracePoints(const EndpointChannelState::History& history, double width, double height) {
    std::vector<ui::Point> points;
    if (history.empty()) return points;
    points.reserve(history.size() + 1);
    const clock::HostTime t0 = history.front().time;
    const double span = std::max<double>(1.0, static_cast<double>(history.back().time) - static_cast<double>(t0));
    for (const auto& sample : history) {
        const double dt = sample.time >= t0 ? static_cast<double>(sample.time - t0) : 0.0;
        const double x = std::clamp(dt / span * width, 0.0, width);
        // A value that is not a number draws at the baseline rather than nowhere.
        const double v = sample.value == sample.value ? sample.value : 0.0;
        const double y = std::clamp(v * height, 0.0, height);
        points.push_back({x, y});
    }
    if (points.back().x < width) points.push_back({width, points.back().y});
    // Controllers repeat values: the inner points of a level run add nothing
    // to the trace and cost the stroker a join each.
    std::size_t kept = 1;
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const bool inner = points[i].y == points[kept - 1].y && points[i].y == points[i + 1].y;
        if (!inner) points[kept++] = points[i];
    }
    if (points.size() > 1) points[kept++] = points.back();
    points.resize(kept);
    return points;
}

std::vector<ui::Point> simplifiedTrace(std::vector<ui::Point> points, double tolerance) {
    if (points.size() < 3) return points;
    // Squared distance of p from the segment a-b (a point segment gives the plain one).
    auto distance2 = [](ui::Point p, ui::Point a, ui::Point b) {
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
        return ex * ex + ey * ey;
    };
    std::vector<ui::Point> kept;
    kept.reserve(points.size());
    kept.push_back(points.front());
    std::size_t anchor = 0;  // index in `points` of the last kept point
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        // Can the line run from the anchor straight to i + 1, past every point after the anchor?
        bool fits = true;
        for (std::size_t j = anchor + 1; j <= i && fits; ++j)
            fits = distance2(points[j], points[anchor], points[i + 1]) <= tolerance * tolerance;
        if (!fits) {
            kept.push_back(points[i]);
            anchor = i;
        }
    }
    kept.push_back(points.back());
    return kept;
}

bool draw(QImage& context, const EndpointChannelState::History& history, ui::Color color, bool bipolar) {
    if (history.empty() || context.isNull()) return false;
    if (context.format() != QImage::Format_ARGB32_Premultiplied)
        return drawWithPainter(context, history, color, bipolar);
    const std::vector<ui::Point> points = simplifiedTrace(tracePoints(history, context.width(), context.height()), 0.2);
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].x < points[i - 1].x) return drawWithPainter(context, history, color, bipolar);
    rasterizeChart(context, points, color, bipolar);
    return true;
}

bool drawWithPainter(QImage& context, const EndpointChannelState::History& history, ui::Color color, bool bipolar) {
    if (history.empty() || context.isNull()) return false;
    const double w = context.width(), h = context.height();
    context.fill(Qt::transparent);
    QPainter p(&context);
    p.setRenderHint(QPainter::Antialiasing, true);
    // y up, as the chart's points are given.
    p.translate(0, h);
    p.scale(1, -1);
    if (bipolar) {
        p.setPen(QPen(ui::toQColor(color.withAlpha(0.2)), 0.5));
        p.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
    }
    const std::vector<ui::Point> points = simplifiedTrace(tracePoints(history, w, h), 0.2);
    const double baseline = bipolar ? h / 2 : 0;

    QPainterPath fill;
    fill.setFillRule(Qt::WindingFill);
    fill.moveTo(points.front().x, baseline);
    for (const auto& pt : points) fill.lineTo(pt.x, pt.y);
    fill.lineTo(w, points.back().y);
    fill.lineTo(w, baseline);
    fill.closeSubpath();
    p.fillPath(fill, ui::toQColor(color.withAlpha(0.28)));

    QPainterPath line;
    line.moveTo(points.front().x, points.front().y);
    for (std::size_t i = 1; i < points.size(); ++i) line.lineTo(points[i].x, points[i].y);
    QPen pen(ui::toQColor(color.withAlpha(0.9)), 1.25);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    p.strokePath(line, pen);
    return true;
}

}  // namespace qv::monitor::DashboardChart
