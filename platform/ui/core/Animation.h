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

    bool operator==(const Animation&) const = default;

    // The animated value at `time`; none before the start and after the end
    // (the property then shows its own value).
    std::optional<double> valueAt(double time) const;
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
