/*
 * Computes animated values and positions for a given time, without timers or stored progress, so
 * times may be asked in any order. An empty optional means that an animation has no say at that
 * time, and the callers that combine animations then keep the base value. Groups first turn the
 * time into one of their own, then ask their members with it.
 */
#include "platform/ui/core/Animation.h"

#include <algorithm>
#include <cmath>

namespace qv::ui {

std::optional<double> Animation::valueAt(double time) const {
    // Written as !(duration > 0) so that a NaN duration is refused along with zero and negative
    // ones.
    if (!(duration > 0) || std::isnan(time) || time < beginTime) return std::nullopt;
    const double cycle = autoreverses ? 2 * duration : duration;
    const double elapsed = time - beginTime;
    // With autoreverse one repeat is there and back: a duration of 2 repeated 3 times ends after
    // 12 seconds. An infinite count never ends.
    if (!std::isinf(repeatCount) && elapsed >= cycle * std::max(repeatCount, 0.0)) {
        // A count of zero or less has no finished pass whose value could be held.
        if (!fillsForwards || !(repeatCount > 0)) return std::nullopt;
        // The last pass ended at its end (or back at its start when reversed).
        return autoreverses ? from : to;
    }
    // With duration 2 and autoreverse, 3 seconds in gives 3 / 2 = 1.5, which the next line folds
    // back to 0.5 on the way home.
    double phase = std::fmod(elapsed, cycle) / duration;  // 0...2 with autoreverse
    if (phase > 1) phase = 2 - phase;
    if (timing == Timing::easeInEaseOut) phase = phase * phase * (3 - 2 * phase);
    return from + (to - from) * phase;
}

namespace {

double easedPhase(double phase, Animation::Timing timing) {
    return timing == Animation::Timing::easeInEaseOut ? phase * phase * (3 - 2 * phase) : phase;
}

Point lerpPoint(Point a, Point b, double t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

}  // namespace

std::optional<Point> PathAnimation::pointAt(double time) const {
    if (std::isnan(time) || time < beginTime || path.isEmpty()) return std::nullopt;
    // A duration of zero or less jumps straight to the end of the path.
    double phase = duration > 0 ? (time - beginTime) / duration : 1;
    if (phase >= 1) {
        // Strictly later than the end, so the exact final moment still yields the end point.
        if (!fillsForwards && duration > 0 && time - beginTime > duration) return std::nullopt;
        phase = 1;
    }
    phase = easedPhase(phase, timing);
    // The drawing segments after the first move; a lone move is a point.
    // Counted, not collected: this runs for every dot at paint rate.
    const auto& elements = path.elements();
    std::size_t count = 0;
    for (std::size_t i = 1; i < elements.size(); ++i)
        if (elements[i].op != Path::Op::move) ++count;
    if (count == 0) return elements.front().p[0];
    // Each segment gets an equal share of the time, whatever its length. With 3 segments, phase
    // 0.5 scales to 1.5: segment 1, halfway along.
    const double scaled = phase * static_cast<double>(count);
    // At phase 1 the scaled value equals the count; the cap keeps the last segment and leaves t at
    // 1.
    std::size_t index = std::min(count - 1, static_cast<std::size_t>(scaled));
    const double t = scaled - static_cast<double>(index);
    std::size_t at = 1;
    // Finds the element of the chosen segment, passing over moves as the count did. It needs no
    // bound because index is below count.
    for (std::size_t seen = 0;; ++at) {
        if (elements[at].op == Path::Op::move) continue;
        if (seen++ == index) break;
    }
    // The segment's start: the end point of the element before it.
    const auto endOf = [&](std::size_t i) -> Point {
        const auto& e = elements[i];
        switch (e.op) {
            case Path::Op::quad:
                return e.p[1];
            case Path::Op::cubic:
                return e.p[2];
            case Path::Op::close:
                return elements.front().p[0];
            default:
                return e.p[0];
        }
    };
    const Point s = endOf(at - 1);
    const auto& e = elements[at];
    switch (e.op) {
        case Path::Op::line:
            return lerpPoint(s, e.p[0], t);
        case Path::Op::quad:
            // Blending the two blended points gives the quadratic curve.
            return lerpPoint(lerpPoint(s, e.p[0], t), lerpPoint(e.p[0], e.p[1], t), t);
        case Path::Op::cubic: {
            const double u = 1 - t;
            // The four weights of a cubic curve; they add up to 1.
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            return Point{a * s.x + b * e.p[0].x + c * e.p[1].x + d * e.p[2].x,
                         a * s.y + b * e.p[0].y + c * e.p[1].y + d * e.p[2].y};
        }
        case Path::Op::close:
            return lerpPoint(s, elements.front().p[0], t);
        case Path::Op::move:
            break;
    }
    return e.p[0];
}

std::optional<double> AnimationGroup::localTime(double time) const {
    if (std::isnan(time) || time < beginTime) return std::nullopt;
    const double elapsed = time - beginTime;
    if (elapsed > duration) {
        if (!fillsForwards) return std::nullopt;
        // Members see the time frozen at the group's end. One that has run out by then still drops
        // out unless it fills forwards itself.
        return duration;
    }
    return elapsed;
}

double AnimationGroup::value(Animation::Property property, double base, double time) const {
    const auto local = localTime(time);
    if (!local) return base;
    double result = base;
    // Later members overwrite earlier ones for the same property; values are not added up.
    for (const auto& animation : animations) {
        if (animation.property != property) continue;
        if (auto v = animation.valueAt(*local)) result = *v;
    }
    return result;
}

std::optional<Point> AnimationGroup::positionAt(double time) const {
    const auto local = localTime(time);
    if (!local || !position) return std::nullopt;
    return position->pointAt(*local);
}

const Animation* AnimationSet::find(const std::string& key) const {
    const auto it = animations_.find(key);
    // Points into the set's own storage, so it must not be kept after that entry is removed.
    return it == animations_.end() ? nullptr : &it->second;
}

std::vector<std::string> AnimationSet::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, animation] : animations_) out.push_back(key);
    return out;
}

// Same rule as in a group: the last active animation in the container's order wins, and the base
// stays when none is active.
double AnimationSet::value(Animation::Property property, double base, double time) const {
    double result = base;
    for (const auto& [key, animation] : animations_) {
        if (animation.property != property) continue;
        if (auto v = animation.valueAt(time)) result = *v;
    }
    return result;
}

}  // namespace qv::ui
