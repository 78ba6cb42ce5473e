#include "Quorvane/monitor/view/DashboardChart.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "platform/ui/Theme.h"

namespace qv::monitor::DashboardChart {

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
