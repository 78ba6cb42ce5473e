// Explicit animations of a layer property, evaluated when the layer paints:
// a property runs from one value to another over a duration, optionally back
// again (autoreverse), a number of times or for ever, with linear or
// ease-in-ease-out timing. An AnimationSet keys them by name, as a layer
// holds them; adding under a key replaces what was there. Qt-free; time is
// whatever clock the owner reads (host clock or virtual time).
#pragma once

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/core/Path.h"

namespace qv::ui {

struct Animation {
    enum class Property { opacity, scale };
    enum class Timing { linear, easeInEaseOut };
    static constexpr double repeatForever = std::numeric_limits<double>::infinity();

    Property property = Property::opacity;
    double from = 0;
    double to = 1;
    double duration = 0.25;  // one pass, seconds
    bool autoreverses = false;
    double repeatCount = 1;  // passes (a reversed pass counts with its forward one)
    Timing timing = Timing::linear;
    double beginTime = 0;  // on the owner's clock
    // After the end, keep showing the final value instead of the property's own.
    bool fillsForwards = false;

    bool operator==(const Animation&) const = default;

    // The animated value at `time`; none before the start and after the end
    // (the property then shows its own value) unless it fills forwards.
    std::optional<double> valueAt(double time) const;
};

// A position that travels along a path once: its moves, lines and curves
// share the duration equally, each walked by its curve parameter.
struct PathAnimation {
    Path path;
    double duration = 0.25;
    Animation::Timing timing = Animation::Timing::linear;
    double beginTime = 0;
    bool fillsForwards = false;

    bool operator==(const PathAnimation&) const = default;

    // None before the start, for an empty path, and after the end unless it
    // fills forwards (then the path's last point).
    std::optional<Point> pointAt(double time) const;
};

// Animations run together: the members' begin times count from the group's,
// they stop at the group's end, and a group that fills forwards keeps what
// its members showed at that end.
struct AnimationGroup {
    std::vector<Animation> animations;
    std::optional<PathAnimation> position;
    double duration = 0.25;
    double beginTime = 0;
    bool fillsForwards = false;

    bool operator==(const AnimationGroup&) const = default;

    double value(Animation::Property property, double base, double time) const;
    std::optional<Point> positionAt(double time) const;

private:
    // The members' own time for `time`, or none when the group shows nothing.
    std::optional<double> localTime(double time) const;
};

class AnimationSet {
public:
    void add(std::string key, Animation animation) { animations_[std::move(key)] = animation; }
    void remove(const std::string& key) { animations_.erase(key); }
    void removeAll() { animations_.clear(); }
    const Animation* find(const std::string& key) const;
    std::vector<std::string> keys() const;
    bool empty() const { return animations_.empty(); }

    // The property's value at `time`: the base value unless a running
    // animation of that property overrides it (the last key wins).
    double value(Animation::Property property, double base, double time) const;

private:
    std::map<std::string, Animation> animations_;
};

}  // namespace qv::ui
